// Checks of the file a record source names.
#include "SourceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which plain
  // char can hold for bytes outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

// The tests run from existence to kind to permission, so the sentence names the first thing that
// is wrong. stat follows symbolic links, so a link is judged by its target.
bool CheckReadableFile(const std::string& path, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = errno == ENOENT ? "'" + path + "' does not exist."
                            : "'" + path + "' cannot be read: " + strerror(errno) + ".";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "'" + path + "' is a directory, not a file.";
    return false;
  }
  // The library reads nothing but regular files (a FIFO or a device could make it wait).
  if (!S_ISREG(info.st_mode)) {
    error = "'" + path + "' is not a regular file.";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    error = "'" + path + "' cannot be read: " + strerror(errno) + ".";
    return false;
  }
  return true;
}

bool ResolveRecordFile(const Source& source, std::string& path, std::string& error) {
  path = source.path;
  if (source.kind == Source::Kind::Mit && !EndsWith(path, ".hea") && Exists(path + ".hea"))
    path += ".hea";
  if (!CheckReadableFile(path, error)) return false;

  // The rules the loaders and converters apply to the name, said before they refuse in silence.
  switch (source.kind) {
    case Source::Kind::Mit:
      if (!EndsWith(path, ".hea")) {
        error = "'" + path + "' is not a WFDB header file: its name does not end in .hea.";
        return false;
      }
      break;
    case Source::Kind::Aha: {
      const std::string lower = Lower(path);
      if (lower.find(".txt") == std::string::npos && lower.find(".ecg") == std::string::npos) {
        error = "'" + path + "' is neither an AHA text file (.txt) nor an AHA binary file (.ecg).";
        return false;
      }
      break;
    }
    case Source::Kind::Edf:
      if (!EndsWith(path, ".edf")) {
        error = "'" + path + "' is not an EDF file: its name does not end in .edf.";
        return false;
      }
      break;
    default:
      break;  // CSE (DCD or text) and native text records take any name
  }
  return true;
}
