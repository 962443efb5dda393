/*
 * Derives the header and signal file paths of a converted record from the input's name and the
 * destination folder.
 */
#include "wfdb/ConvertedRecord.h"

#include <cstring>

#include "wfdb/Utils.h"

namespace {
constexpr size_t kMaxPath = 255;
}  // namespace

bool ConvertedRecordPathsFor(const char* filePath, const char* extension, const char* destFolder,
                             ConvertedRecordPaths* paths) {
  if (filePath == nullptr || destFolder == nullptr) return false;
  // The comparison is case-sensitive: ".TXT" does not match ".txt".
  if (std::strcmp(PathFindExtension(filePath), extension) != 0) return false;
  GetRecordName(filePath, paths->recordName);
  if (paths->recordName[0] == '\0') return false;
  // Both paths must fit: the folder, a separator, the name and ".hea".
  if (std::strlen(destFolder) + 1 + std::strlen(paths->recordName) + 4 > kMaxPath) return false;
  // The length check above keeps the copy and append within this buffer, terminator included.
  char basePath[kMaxPath + 1];
  std::strcpy(basePath, destFolder);
  PathAppend(basePath, paths->recordName);
  paths->header = std::string(basePath) + ".hea";
  paths->signal = std::string(basePath) + ".dat";
  return true;
}
