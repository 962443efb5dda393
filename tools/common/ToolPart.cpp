// Loading a part: its file is opened and checked, then loaded through that descriptor, so the
// file checked is the file loaded.
#include "ToolPart.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#ifndef RHEO_TOOL_PART_DIR
#error "RHEO_TOOL_PART_DIR: the parts' folder relative to the program's, set by the build"
#endif

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/'));
}

// A file only root or this user could have put there.
bool Trusted(const struct stat& info) {
  return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & S_IWOTH) == 0;
}

const void* Load(const std::string& name, const char* version, std::string& error) {
  const std::string path = ToolPartPath(name);
  const std::string shown = "rheo's part '" + name + "' (" + path + ") ";
  const std::string folder = path.substr(0, path.rfind('/'));
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = shown + "is not installed.";
    return nullptr;
  }
  if (!Trusted(info)) {
    error = shown + "is refused: its folder is writable by other users or not owned by root "
                    "or you.";
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = shown + (errno == ENOENT ? "is not installed." : "cannot be read: " +
                                                                std::string(strerror(errno)) + ".");
    return nullptr;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Trusted(info)) {
    close(fd);
    error = shown + "is refused: it is not a regular file owned by root or you and writable by "
                    "no one else.";
    return nullptr;
  }
  // The loader takes "/proc/self/fd/N" as the object's name and hands out an object already
  // loaded under that name instead of loading the file, so a descriptor closed here would let
  // the next part, opened on the same number, come back as this one. Kept open (close-on-exec)
  // for as long as the part stays loaded, each part's name stays its own.
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    close(fd);
    const char* why = dlerror();
    error = shown + "cannot be loaded: " + (why != nullptr ? why : "unknown reason") + ".";
    return nullptr;
  }
  using Entry = const ToolPartEntry* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, RHEO_TOOL_PART_ENTRY));
  const ToolPartEntry* part = entry != nullptr ? entry() : nullptr;
  if (part == nullptr || part->version == nullptr || strcmp(part->version, version) != 0) {
    error = shown + "belongs to another build of rheo (" +
            (part != nullptr && part->version != nullptr ? part->version : "no version") +
            ", this is " + version + ").";
    dlclose(handle);
    close(fd);
    return nullptr;
  }
  return part->table;  // the handle and descriptor are kept: the part stays for the process's life
}

}  // namespace

std::string ToolPartPath(const std::string& name) {
  return ProgramFolder() + "/" RHEO_TOOL_PART_DIR "/rheo-" + name + ".so";
}

const void* LoadToolPart(const std::string& name, const char* version, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<const void*, std::string>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = loaded.find(name);
  if (found == loaded.end()) {
    std::string why;
    const void* table = Load(name, version, why);
    found = loaded.emplace(name, std::make_pair(table, why)).first;
  }
  error = found->second.second;
  return found->second.first;
}
