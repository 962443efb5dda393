// Whole-file output of the commands.
#include "TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  const bool standardOutput = path == "-";
  FILE* file = standardOutput ? stdout : fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write '" + path + "': " + strerror(errno) + ".";
    return false;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  const bool closed = standardOutput ? fflush(file) == 0 : fclose(file) == 0;
  if (!closed || !written) {
    error = (standardOutput ? std::string("cannot write to standard output: ")
                            : "cannot write '" + path + "': ") +
            strerror(written ? errno : writeError) + ".";
    return false;
  }
  return true;
}
