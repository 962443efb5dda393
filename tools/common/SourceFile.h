// The file behind a record SOURCE, checked before it goes to the library. The loaders answer a
// bad file with null and nothing more, so the host finds out itself what it can say in one
// sentence: the file is missing, unreadable, a directory, or its name does not fit the kind.
#ifndef RHEO_CLI_SOURCE_FILE_H
#define RHEO_CLI_SOURCE_FILE_H

#include <string>
#include <vector>

#include "Source.h"

// Sets path to the file to load for a record source (mit:, aha:, cse:, native:, edf:). A WFDB
// record is looked up as the PhysioNet tools look it up: its path (with ".hea" added when it has
// no such ending) in the current folder, then, unless the path is absolute, in each folder of
// the WFDB variable (separated by colons or blanks; network places are skipped). False with a sentence naming
// the input when the file cannot be the one the kind needs.
bool ResolveRecordFile(const Source& source, std::string& path, std::string& error);

// The rule a record kind's loader applies to its file's name (a WFDB header ends in .hea, an EDF
// file in .edf, an AHA file holds .txt or .ecg): the sentence naming path when it breaks it, else
// empty.
std::string RecordFileNameProblem(Source::Kind kind, const std::string& path);

// The folders of the WFDB variable, in order.
std::vector<std::string> WfdbPath();

// The header file of a WFDB record path or name, as ResolveRecordFile finds it; false when none.
bool FindRecord(const std::string& name, std::string& header);

// "record 'NAME' was not found: no HEADER in the current folder or in the WFDB path (...)."
std::string RecordNotFound(const std::string& name, const std::string& header);

// The same checks for any file a command reads: exists, is a regular file, can be read.
bool CheckReadableFile(const std::string& path, std::string& error);

#endif  // RHEO_CLI_SOURCE_FILE_H
