// Header parsing internals shared with the tests.
#ifndef RHEO_WFDB_HEADER_PARSER_H
#define RHEO_WFDB_HEADER_PARSER_H

#include <rheo/wfdb.h>

// Largest declared signal count accepted; a damaged header declaring more is refused instead of
// allocating for it.
constexpr long kMaxSignalCount = 1024;

// Parses one signal line into pSignal, which it clears first. Tokenises the line in place.
void ReadHeaderSignal(char* pszSignalLine, WFDB_SIGNAL* pSignal);

#endif
