// What the file-based loaders share: a whole file read into memory, released on every way out,
// and the record name a file's name gives.
#ifndef RHEO_LOADERS_LOADER_FILES_H
#define RHEO_LOADERS_LOADER_FILES_H

#include <memory>
#include <string>

#include "platform/FileHelpers.h"
#include "wfdb/Utils.h"

struct FileImage {
  std::unique_ptr<unsigned char[]> data;
  unsigned int size = 0;
  bool Read(const char* path) {
    unsigned char* bytes = nullptr;
    if (!ReadFileBinaryData(path, &bytes, &size)) return false;
    data.reset(bytes);
    return true;
  }
};

// The file name without its last extension; a name without '.' is taken whole.
inline std::string RecordNameOf(const char* path) {
  const char* name = PathFindFileName(path);
  return std::string(name, PathFindExtension(name));
}

#endif  // RHEO_LOADERS_LOADER_FILES_H
