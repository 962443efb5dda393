// rheo serve's kept files; see StateFolder.h.
#include "StateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Locates and creates the state folder, and checks and replaces the private files in it. A
// relative or empty XDG_STATE_HOME is ignored in favour of HOME, and without HOME the path starts
// at the root. Failures come back as false with a sentence in error.
std::string StateFolder() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/rheo";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/") + "/.local/state/rheo";
}

bool MakeStateFolder(const std::string& folder, std::string& error) {
  // Starting at 1 skips the leading slash; "/a/b" makes "/a" with 0755, then "/a/b" with 0700. A
  // folder that exists keeps its mode.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), at == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
      error = "cannot make the folder '" + part + "' for rheo serve's kept files: " +
              strerror(errno) + ".";
      return false;
    }
  }
  return true;
}

bool IsPrivateFile(const std::string& path, bool& exists, const std::string& remedy,
                   std::string& error) {
  struct stat info {};
  exists = lstat(path.c_str(), &info) == 0;
  if (!exists) return true;
  // The mode must be exactly 0600; even a stricter 0400 is refused.
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 0777) != 0600) {
    error = "'" + path + "' is not a regular file of this user with mode 0600; " + remedy;
    return false;
  }
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".new";
  // A leftover from an interrupted write would make O_EXCL fail.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    // The data reaches the disk before the rename makes it visible. fsync and close stand left of
    // ok so that they run even after a failed write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = "cannot write '" + path + "': " + strerror(errno) + ".";
    unlink(temporary.c_str());
  }
  return ok;
}
