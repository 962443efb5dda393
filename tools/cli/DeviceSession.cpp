// Connecting to the simulator for a command, and hearing when it is lost.
#include "DeviceSession.h"

#include <fcntl.h>
#include <grp.h>
#include <rheo/extra.h>
#include <rheo/port.h>
#include <rheo/rheo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "Interrupt.h"
#include "LibraryError.h"

namespace {

constexpr int kLargestTwelveBitModel = 20;  // model numbers above it take 16-bit codes

std::atomic<bool> g_lost{false};

// Runs on the library's connection thread: it may not free the library, so it only tells the
// command's loop.
void OnConnection(bool connected) {
  if (connected) return;
  g_lost.store(true);
  InterruptWatch::Wake();
}

std::string Location(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// What the lock folder holds for a port. Only a regular file at the lock's name is read, without
// waiting: a FIFO or link planted there must not hang the command.
struct LockFile {
  bool present = false;
  bool regular = false;
  int32_t owner = 0;  // the process id it holds; 0 when it holds none
};

LockFile ReadLockFile(int port) {
  LockFile lock;
  const std::string path = LockDirectory() + "/tarnwell.ACM" + std::to_string(port) + ".lock";
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return lock;
  lock.present = true;
  lock.regular = S_ISREG(info.st_mode);
  if (!lock.regular) return lock;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lock;
  int32_t owner = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      read(fd, &owner, sizeof owner) == static_cast<ssize_t>(sizeof owner))
    lock.owner = owner;
  close(fd);
  return lock;
}

// The port whose lock file holds this process's id (4 raw bytes), or -1.
int PortLockedByThisProcess() {
  for (int port = 0; port < 128; ++port)
    if (ReadLockFile(port).owner == static_cast<int32_t>(getpid())) return port;
  return -1;
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// What the user can change when the search was refused for a folder or node this user may not
// use; empty when that was not the reason.
std::string PermissionAdvice(int port) {
  struct stat info {};
  const std::string locks = LockDirectory();
  if (access(locks.c_str(), W_OK) != 0 && stat(locks.c_str(), &info) == 0) {
    std::string advice = " The lock folder " + locks + " is not writable for you: ";
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0)
      advice += "join its group (sudo adduser $USER " + GroupName(info.st_gid) +
                ", then log in again), or ";
    return advice + "set RHEO_LOCK_DIR to a folder you may write (see docs/install.md).";
  }
  const std::string node = DeviceDirectory() + "/ttyACM" + std::to_string(port < 0 ? 0 : port);
  if (stat(node.c_str(), &info) == 0 && access(node.c_str(), R_OK | W_OK) != 0)
    return " " + node + " belongs to group " + GroupName(info.st_gid) +
           ": install the simulator's udev rule (sudo rheo udev-rule --install), or join that "
           "group (sudo adduser $USER " + GroupName(info.st_gid) + ", then log in again).";
  return "";
}

}  // namespace

bool GetPort(const CommandLine& line, long& port, std::string& error) {
  const auto found = line.values.find("--port");
  if (found == line.values.end() || found->second.find('/') == std::string::npos)
    return GetWholeNumber(line, "--port", 0, 127, port, error);
  const int number = RHEOGetPortNumber(found->second.c_str());
  if (number < 0) {
    error = "--port " + LibraryError("names no port");
    return false;
  }
  port = number;
  return true;
}

std::string DeviceDirectory() { return Location("RHEO_DEV_DIR", "/dev"); }
std::string LockDirectory() { return Location("RHEO_LOCK_DIR", "/var/lock"); }
std::string CalibrationDirectory() { return Location("RHEO_DAC_DIR", "/usr/local/tarnwell/rheo"); }

DeviceSession::~DeviceSession() { Free(); }

void DeviceSession::Free() {
  if (m_connected) RHEOFree();
  m_connected = false;
}

bool DeviceSession::Connect(int port, unsigned int timeoutMs, std::string& error) {
  const std::string where = port < 0 ? DeviceDirectory() + "/ttyACM0.." + "127"
                                     : DeviceDirectory() + "/ttyACM" + std::to_string(port);
  struct stat info;
  if (stat(DeviceDirectory().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "the device directory '" + DeviceDirectory() + "' does not exist.";
    return false;
  }
  // The library claims a port with a lock file there; without the folder no port can be claimed,
  // which would otherwise read as no simulator answering.
  if (stat(LockDirectory().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "the lock folder '" + LockDirectory() + "' does not exist (RHEO_LOCK_DIR sets it).";
    return false;
  }
  g_lost.store(false);
  if (!RHEOConnect(port, timeoutMs)) {
    error = LibraryError("no simulator answered on " + where + " within " +
                         std::to_string(timeoutMs) + " ms") +
            PermissionAdvice(port);
    return false;
  }
  m_connected = true;
  m_port = port >= 0 ? port : PortLockedByThisProcess();
  // RHEOConnect keeps no callback of its own; RHEOInit on the running connection thread only
  // replaces the callback, so that a loss reaches this command.
  RHEOInit(OnConnection);
  return true;
}

bool DeviceSession::Lost() const { return g_lost.load(); }

std::string DeviceSession::NodePath() const {
  return m_port < 0 ? std::string() : DeviceDirectory() + "/ttyACM" + std::to_string(m_port);
}

int DacBitsOfConnectedDevice() {
  MODEL_INFORMATION_EX model = {};
  if (!GetModelInfo(&model)) return 12;  // no hardware-information block: an older 12-bit device
  return static_cast<unsigned char>(model.szModelCode[2]) > kLargestTwelveBitModel ? 16 : 12;
}

std::string FormatVersion(unsigned int version) {
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
           (version >> 8) & 0xFF, version & 0xFF);
  return text;
}
