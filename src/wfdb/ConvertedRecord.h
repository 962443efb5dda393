// What the AHA and EDF converters share: where the record made of an input file goes, which
// file a record was made of, and the malloc'd blocks they hold while they make it.
#ifndef RHEO_WFDB_CONVERTED_RECORD_H
#define RHEO_WFDB_CONVERTED_RECORD_H

#include <cstdlib>
#include <string>

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

struct ConvertedRecordPaths {
  char recordName[16];  // the input's file name cut as GetRecordName cuts it
  std::string header;   // destFolder/recordName.hea
  std::string signal;   // destFolder/recordName.dat
};

// False when filePath does not end in extension (".txt", ".edf"), gives no record name, or the
// record's paths would pass 255 characters.
bool ConvertedRecordPathsFor(const char* filePath, const char* extension, const char* destFolder,
                             ConvertedRecordPaths* paths);

// Records are named by a cut file name, so two inputs can share one. A converted record's header
// names its input in a comment line: "# converted from EDF: size=BYTES mtime=SECONDS.NANOSECONDS
// path=FULL PATH". The text after "# " for filePath, read now; empty when it cannot be looked at.
std::string SourceComment(const char* kind, const char* filePath);

// True when the header file at headerPath (a regular file, not reached through a link) holds
// the comment line "# " + comment. A comment of several lines never matches.
bool HeaderHasComment(const std::string& headerPath, const std::string& comment);

#endif  // RHEO_WFDB_CONVERTED_RECORD_H
