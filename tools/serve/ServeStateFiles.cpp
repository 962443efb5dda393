// The token and URL files of `rheo serve`, kept private to the user.
#include "ServeStateFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ServeAccess.h"
#include "StateFolder.h"

namespace {

// Keeps the token and the URL as one-line private files in the state folder. Reads go through
// ReadKeptLine, which has IsPrivateFile check the file first; writes go through WritePrivateFile.
// An empty error after a failed read means that the file is absent: LoadOrMakeToken then makes a
// token, while ReadServeUrl reports that no panel runs.
constexpr size_t kTokenLength = 32;

// The first line of a private file of the state folder; false (error empty) when it is absent.
bool ReadKeptLine(const std::string& path, const std::string& remedy, std::string& line,
                  std::string& error) {
  bool exists = false;
  error.clear();
  if (!IsPrivateFile(path, exists, remedy, error) || !exists) return false;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps open from waiting for a writer should
  // the path be a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  char buffer[1024];
  const ssize_t got = fd >= 0 ? read(fd, buffer, sizeof buffer) : -1;
  if (fd >= 0) close(fd);
  if (got < 0) {
    error = "cannot read '" + path + "'.";
    return false;
  }
  line.assign(buffer, static_cast<size_t>(got));
  // Without a newline find gives npos and the whole text stays; an empty file gives an empty line
  // and still counts as read.
  line = line.substr(0, line.find('\n'));
  return true;
}

}  // namespace

bool LoadOrMakeToken(std::string& token, std::string& error) {
  const std::string folder = StateFolder();
  if (!MakeStateFolder(folder, error)) return false;
  const std::string path = folder + "/serve-token";
  const std::string remedy = "it is left alone (remove it to have a new token made).";
  std::string kept;
  if (ReadKeptLine(path, remedy, kept, error)) {
    // Only the lower-case digits that MakeAccessToken writes are accepted.
    if (kept.size() == kTokenLength && std::all_of(kept.begin(), kept.end(), [](char c) {
          return isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        })) {
      token = kept;
      return true;
    }
    error = "'" + path + "' holds no access token (32 hex digits); " + remedy;
    return false;
  }
  // A file that exists but was refused or unreadable must not be replaced by a new token.
  if (!error.empty()) return false;
  token = MakeAccessToken();
  if (token.empty()) {
    error = "cannot read random bytes for the access token.";
    return false;
  }
  return WritePrivateFile(path, token + "\n", error);
}

// The URL contains the token, so it gets the same private file.
bool SaveServeUrl(const std::string& url, std::string& error) {
  const std::string folder = StateFolder();
  return MakeStateFolder(folder, error) && WritePrivateFile(folder + "/serve-url", url + "\n", error);
}

void RemoveServeUrl() { unlink((StateFolder() + "/serve-url").c_str()); }

bool ReadServeUrl(std::string& url, std::string& error) {
  const std::string path = StateFolder() + "/serve-url";
  // An empty first line counts as no URL and gets the same sentence as an absent file.
  if (ReadKeptLine(path, "it is left alone.", url, error) && !url.empty()) return true;
  if (error.empty())
    error = "no panel is running for you (no " + path + "); start it with 'rheo serve' or "
            "'systemctl --user start rheo-serve'.";
  return false;
}
