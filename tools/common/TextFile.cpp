// Whole-file output of the commands.
#include "TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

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

bool ReadTextFile(const std::string& path, long limit, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > limit) {
    error = "'" + path + "' cannot be read, or is larger than " + std::to_string(limit >> 20) +
            " MiB.";
    return false;
  }
  in.seekg(0);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
