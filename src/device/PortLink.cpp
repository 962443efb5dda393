// A port named by a path: the node <device directory>/ttyACM<n> itself, or a symbolic link that
// leads to it, such as udev's /dev/rheo/by-serial/SERIAL -> ../../ttyACM0. Each link of the
// chain is followed one step at a time and the first name that is a ttyACM node of the device
// directory wins: the simulator's own node is itself a link (to a pseudo-terminal), so the
// chain's far end would name no port. The claim, its lock file and the monitor then work on
// that number as for a port given by number.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/ConnectRefusal.h"
#include "device/Device.h"
#include "device/Locations.h"

namespace {

constexpr int kMaxLinkSteps = 40;  // as the system's own limit on a chain of links

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CanonicalFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return realpath(folder.c_str(), resolved) != nullptr ? resolved : std::string();
}

// n for "ttyACM<n>" with 0 <= n <= kMaxPortNumber written without leading zeros; -1 otherwise.
int PortNumberOfName(const std::string& name) {
  static constexpr char kPrefix[] = "ttyACM";
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0 || name.size() == prefix || name.size() > prefix + 3)
    return -1;
  int n = 0;
  for (size_t i = prefix; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  if (name[prefix] == '0' && name.size() > prefix + 1) return -1;
  return n <= kMaxPortNumber ? n : -1;
}

}  // namespace

int ResolvePortPath(const char* path) {
  const std::string deviceFolder = CanonicalFolder(DeviceDirectory());
  if (path == nullptr || *path == '\0') {
    SetConnectRefusal(ConnectRefusal::NoNode, "no port path given");
    return -1;
  }
  std::string current = path;
  for (int step = 0; step <= kMaxLinkSteps; ++step) {
    const size_t slash = current.find_last_of('/');
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    const int n = PortNumberOfName(name);
    if (n >= 0 && !deviceFolder.empty() && CanonicalFolder(Folder(current)) == deviceFolder)
      return n;

    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      const int error = errno;
      SetConnectRefusal(ConnectRefusal::NoNode,
                        std::string(path) + ": " +
                            (current == path ? std::strerror(error)
                                             : "its link leads to " + current + ", which is missing"));
      return -1;
    }
    if (!S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    current = target[0] == '/' ? std::string(target) : Folder(current) + "/" + target;
  }
  SetConnectRefusal(ConnectRefusal::NoNode, std::string(path) + ": leads to no ttyACM node in " +
                                                DeviceDirectory());
  return -1;
}
