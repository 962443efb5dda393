// What the AHA and EDF converters share: where the record made of an input file goes, and the
// malloc'd blocks they hold while they make it.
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

#endif  // RHEO_WFDB_CONVERTED_RECORD_H
