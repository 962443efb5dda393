// Checks of the file a record source names.
#include "SourceFile.h"

#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Endings are matched without regard to case.
bool EndsWith(const std::string& text, const std::string& end) {
  // The size test is strict, so a name that is nothing but the ending, such as ".hea", does not
  // match. It also keeps the offset below from wrapping. "100.HEA" against ".hea" compares from
  // offset 7 - 4 = 3 and matches.
  return text.size() > end.size() && strcasecmp(text.c_str() + text.size() - end.size(),
                                                end.c_str()) == 0;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool CheckReadableFile(const std::string& path, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = errno == ENOENT ? "'" + path + "' does not exist."
                            : "'" + path + "' cannot be read: " + strerror(errno) + ".";
    return false;
  }
  // Tested apart from the regular-file check below, which would refuse a directory too, but with a
  // vaguer sentence.
  if (S_ISDIR(info.st_mode)) {
    error = "'" + path + "' is a directory, not a file.";
    return false;
  }
  // The library reads nothing but regular files (a FIFO or a device could make it wait).
  if (!S_ISREG(info.st_mode)) {
    error = "'" + path + "' is not a regular file.";
    return false;
  }
  // stat needs no read permission on the file itself, so one that exists but may not be read gets
  // this far and is caught here.
  if (access(path.c_str(), R_OK) != 0) {
    error = "'" + path + "' cannot be read: " + strerror(errno) + ".";
    return false;
  }
  return true;
}

std::vector<std::string> WfdbPath() {
  std::vector<std::string> fields;
  const char* value = getenv("WFDB");
  std::string field;
  // The closing NUL counts as a separator, so the last field is stored before the loop ends. An
  // unset variable reads as empty text and gives one empty field, which is dropped further down.
  // "/a:/b c" gives "/a", "/b" and "c".
  for (const char* c = value == nullptr ? "" : value;; ++c) {
    if (*c == '\0' || *c == ':' || *c == ' ' || *c == '\t' || *c == '\n') {
      fields.push_back(field);
      field.clear();
      if (*c == '\0') break;
    } else {
      field += *c;
    }
  }
  std::vector<std::string> directories;
  // The colon of a network address has already split it in two, "http" and "//host/path". Both
  // fields are skipped together; the scheme alone, without "//" after it, stays an ordinary folder
  // name.
  for (size_t n = 0; n < fields.size(); ++n) {
    // "http://host/path" is a place on the network, which is not read.
    if ((fields[n] == "http" || fields[n] == "https" || fields[n] == "ftp") &&
        n + 1 < fields.size() && fields[n + 1].rfind("//", 0) == 0) {
      ++n;
      continue;
    }
    if (!fields[n].empty()) directories.push_back(fields[n]);
  }
  return directories;
}

// Each place is added with ", " in front, so substr(2) drops the first separator.
std::string RecordNotFound(const std::string& name, const std::string& header) {
  std::string places;
  for (const std::string& place : WfdbPath()) places += ", " + place;
  return "record '" + name + "' was not found: no " + header + " in the current folder" +
         (places.empty() ? std::string(" (WFDB is not set)")
                         : " or in the WFDB path (" + places.substr(2) + ")") +
         ".";
}

bool FindRecord(const std::string& name, std::string& header) {
  // The empty place stands for the current folder and comes first, so a record there wins over one
  // of the same name in a WFDB folder. For an absolute name it is the only place tried.
  std::vector<std::string> places = {""};
  if (name.empty() || name[0] != '/') {
    const std::vector<std::string> path = WfdbPath();
    places.insert(places.end(), path.begin(), path.end());
  }
  for (const std::string& place : places) {
    const std::string base = place.empty() ? name : place + "/" + name;
    // For "100" the first candidate fails the ending test and "100.hea" is looked up; "100.hea" is
    // found as it stands.
    for (const std::string& candidate : {base, base + ".hea"}) {
      struct stat info;
      if (EndsWith(candidate, ".hea") && stat(candidate.c_str(), &info) == 0 &&
          !S_ISDIR(info.st_mode)) {
        header = candidate;
        return true;
      }
    }
  }
  return false;
}

std::string RecordFileNameProblem(Source::Kind kind, const std::string& path) {
  // The rules the loaders and converters apply to the name, said before they refuse in silence.
  switch (kind) {
    case Source::Kind::Mit:
      if (!EndsWith(path, ".hea"))
        return "'" + path + "' is not a WFDB header file: its name does not end in .hea.";
      break;
    case Source::Kind::Aha: {
      // The endings may stand anywhere in the path, unlike the other kinds, where they must close
      // it: "a.txt.old" passes.
      const std::string lower = Lower(path);
      if (lower.find(".txt") == std::string::npos && lower.find(".ecg") == std::string::npos)
        return "'" + path + "' is neither an AHA text file (.txt) nor an AHA binary file (.ecg).";
      break;
    }
    case Source::Kind::Edf:
      if (!EndsWith(path, ".edf"))
        return "'" + path + "' is not an EDF file: its name does not end in .edf.";
      break;
    default:
      break;  // CSE (DCD or text) and native text records take any name
  }
  return "";
}

bool ResolveRecordFile(const Source& source, std::string& path, std::string& error) {
  // Kinds other than Mit keep the path as given. A Mit path that is not found also goes on
  // unchanged unless it was a bare name, so that CheckReadableFile can say what is wrong with that
  // very file.
  path = source.path;
  if (source.kind == Source::Kind::Mit) {
    std::string found;
    if (FindRecord(path, found)) {
      path = found;
    } else if (source.byName) {
      error = RecordNotFound(path, "'" + path + ".hea'");
      return false;
    }
  }
  if (!CheckReadableFile(path, error)) return false;

  // The name is judged after the file, so a missing file is reported as missing whatever its
  // ending. The sentence is also the verdict: empty means the file fits, and clears error.
  error = RecordFileNameProblem(source.kind, path);
  return error.empty();
}
