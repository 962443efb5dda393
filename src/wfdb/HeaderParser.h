// Header parsing internals shared with the tests.
#ifndef RHEO_WFDB_HEADER_PARSER_H
#define RHEO_WFDB_HEADER_PARSER_H

#include <rheo/wfdb.h>

#include "platform/FileHelpers.h"

// Largest declared signal count accepted; a damaged header declaring more is refused instead of
// allocating for it.
constexpr long kMaxSignalCount = 1024;

// Parses one signal line into pSignal, which it clears first. Tokenises the line in place.
void ReadHeaderSignal(char* pszSignalLine, WFDB_SIGNAL* pSignal);

// WFDBReadHeader with a choice of whether a link at the header's name is followed. Only a
// regular file is read (OpenRegularFile): a FIFO or directory gives null at once.
WFDB_HEADER* ReadHeaderFile(const char* filePath, LinkRule links);

#endif
