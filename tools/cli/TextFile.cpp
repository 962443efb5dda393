// Whole-file output of the commands.
#include "TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Writes a string to a path, replacing the file's old content. A failed fclose counts as a failed
// write, since buffered bytes may go out only then; errno is saved before it can change.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write '" + path + "': " + strerror(errno) + ".";
    return false;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  if (fclose(file) != 0 || !written) {
    error = "cannot write '" + path + "': " + strerror(written ? errno : writeError) + ".";
    return false;
  }
  return true;
}
