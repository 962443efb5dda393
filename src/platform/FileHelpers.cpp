// Temporary directory and file names, directory creation and whole-file reading and writing.
#include "platform/FileHelpers.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

unsigned int GetTempPath(unsigned int size, char* buffer) {
  if (buffer == nullptr || size == 0) return 0;
  std::strncpy(buffer, "/tmp", size);
  return static_cast<unsigned int>(strnlen(buffer, size));
}

unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* name) {
  (void)unique;
  if (name == nullptr) return 0;
  std::strcpy(name, directory != nullptr ? directory : "");
  std::strcat(name, "/");
  std::strcat(name, prefix != nullptr ? prefix : "");
  std::strcat(name, "XXXXXX");
  // The file is only a reservation of the name; callers write their own files next to it.
  const int descriptor = mkstemp(name);
  if (descriptor >= 0) close(descriptor);
  return static_cast<unsigned int>(std::strlen(name));
}

bool CreateDirectory(const char* path, void* attributes) {
  (void)attributes;
  if (path == nullptr) return false;
  return mkdir(path, 0777) == 0;
}

bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size) {
  if (path == nullptr || data == nullptr || size == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // A directory opens for reading too but has no bytes to give; refuse it, and anything whose
  // length the unsigned size cannot carry.
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<unsigned long long>(status.st_size) > UINT_MAX) {
    std::fclose(file);
    return false;
  }
  const auto length = static_cast<unsigned int>(status.st_size);
  // Zero-filled so that bytes a short read leaves behind are defined.
  auto* buffer = new unsigned char[length]();
  if (length > 0) (void)std::fread(buffer, 1, length, file);
  std::fclose(file);
  *data = buffer;
  *size = length;
  return true;
}

bool WriteFileBinaryData(const char* path, unsigned char* data, unsigned int size) {
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  if (data != nullptr && size > 0) (void)std::fwrite(data, 1, size, file);
  std::fclose(file);
  return true;
}
