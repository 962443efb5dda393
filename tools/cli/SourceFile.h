// The file behind a record SOURCE, checked before it goes to the library. The loaders answer a
// bad file with null and nothing more, so the host finds out itself what it can say in one
// sentence: the file is missing, unreadable, a directory, or its name does not fit the kind.
#ifndef RHEO_CLI_SOURCE_FILE_H
#define RHEO_CLI_SOURCE_FILE_H

#include <string>

#include "Source.h"

// Sets path to the file to load for a record source (mit:, aha:, cse:, native:, edf:). A WFDB
// record named without ".hea" gets it added when that header exists. False with a sentence naming
// the input when the file cannot be the one the kind needs.
bool ResolveRecordFile(const Source& source, std::string& path, std::string& error);

// The same checks for any file a command reads: exists, is a regular file, can be read.
bool CheckReadableFile(const std::string& path, std::string& error);

#endif  // RHEO_CLI_SOURCE_FILE_H
