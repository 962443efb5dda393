#include "wfdb/ConvertedRecord.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/FileHelpers.h"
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

std::string SourceComment(const char* kind, const char* filePath) {
  struct stat info;
  if (filePath == nullptr || stat(filePath, &info) != 0) return std::string();
  // The full path, so that the same file named from another folder is still the same.
  std::unique_ptr<char, FreeDeleter> full(realpath(filePath, nullptr));
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "size=%lld mtime=%lld.%09ld",
                static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  return std::string("converted from ") + kind + ": " + numbers + " path=" +
         (full != nullptr ? full.get() : filePath);
}

bool HeaderHasComment(const std::string& headerPath, const std::string& comment) {
  if (comment.find_first_of("\r\n") != std::string::npos) return false;
  std::FILE* file = OpenRegularStream(headerPath.c_str(), LinkRule::Refuse);
  if (file == nullptr) return false;
  const std::string wanted = "# " + comment;
  std::string line;
  bool found = false;
  for (int c; !found && (c = std::getc(file)) != EOF;) {
    if (c != '\n') {
      // A line longer than the one looked for cannot be it; it is not kept.
      if (line.size() <= wanted.size()) line += static_cast<char>(c);
      continue;
    }
    found = line == wanted;
    line.clear();
  }
  if (!found) found = line == wanted;  // a last line without its line end
  std::fclose(file);
  return found;
}
