// Lock files /var/lock/tarnwell.ACM<n>.lock: created exclusively (0600), holding the owner's
// process id as 4 raw bytes in machine order, kept open while the port is claimed. Someone else's
// lock file is only ever opened as a regular file at that very name: a link, FIFO, directory or
// device there makes the port one that cannot be claimed, at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/Device.h"
#include "device/Locations.h"
#include "device/PortState.h"
#include "platform/FileHelpers.h"
#include "platform/Refusal.h"

namespace {

// A pid of 0 or below names no process: kill() would address a process group or every process.
bool ProcessExists(int32_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Removes the stale lock file open as fd, unless path names another file by now. Two claimants
// can find the same stale file: the slower one would otherwise remove the lock the faster one has
// just made in its place, and both would hold the port. A remover holds the old file's flock, so
// only one removes it, and only while path still names that file (its inode stays allocated while
// fd is open, so a new file cannot look the same).
void RemoveStaleLock(int fd, const char* path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return;  // another claimant is removing it
  struct stat opened {}, named {};
  if (fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino)
    unlink(path);
}

// One claim attempt. Returns the held descriptor, -1 when the port is taken or the lock cannot be
// made, -2 when the caller should try once more (stale lock removed, or a short file); the
// reason of a refusal is recorded.
int TryLock(const char* path, const std::string& subject) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const int32_t pid = static_cast<int32_t>(getpid());
    if (write(fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) return fd;
    close(fd);
    unlink(path);
    SetRefusal(Refusal::FileWriteFailed, subject);
    return -1;
  }
  if (errno == EACCES || errno == EPERM || errno == EROFS) {
    // Said as the folder's fault, so that a host can tell the user what to change (a group that
    // may write there, or RHEO_LOCK_DIR).
    SetRefusal(Refusal::LockFolderNotWritable);
    SetAreaRefusal(RefusalArea::Files, static_cast<int>(Refusal::LockFolderNotWritable),
                   std::string("lock folder ") + LockDirectory() + ": " +
                       RefusalText(Refusal::LockFolderNotWritable) + " (" + subject + ")");
    return -1;
  }
  if (errno != EEXIST) {
    SetRefusal(Refusal::FileCannotCreate, subject);
    return -1;
  }

  fd = OpenRegularFile(path, LinkRule::Refuse, true);
  if (fd < 0) {
    const Refusal why = LastRefusal();
    if (why == Refusal::FileMissing) return -2;  // removed since: try to create it again
    SetRefusal(why == Refusal::FileIsLink || why == Refusal::FileNotRegular
                   ? Refusal::LockFileNotRegular
                   : Refusal::LockFileUnreadable,
               subject);
    return -1;
  }
  int32_t owner = 0;
  const ssize_t got = read(fd, &owner, sizeof owner);
  int result = -2;  // a short file is left alone and counts as taken
  SetRefusal(Refusal::LockFileUnreadable, subject);
  if (got == static_cast<ssize_t>(sizeof owner)) {
    if (ProcessExists(owner)) {
      result = -1;
      SetRefusal(Refusal::PortHeld);
      SetAreaRefusal(RefusalArea::Files, static_cast<int>(Refusal::PortHeld),
                     subject + " is held by process " + std::to_string(owner));
    } else {
      RemoveStaleLock(fd, path);  // stale: its owner has gone
    }
  }
  close(fd);  // releases the flock
  return result;
}

}  // namespace

bool LockDevice(int n) {
  char path[sizeof g_szLockFilePath];
  const int length =
      snprintf(path, sizeof path, "%s/tarnwell.ACM%d.lock", LockDirectory(), n);
  if (length < 0 || length >= static_cast<int>(sizeof path)) {
    SetRefusal(Refusal::PathTooLong, "lock file of ttyACM" + std::to_string(n));
    return false;
  }

  const std::string subject = "lock file of ttyACM" + std::to_string(n);
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = TryLock(path, subject);
    if (fd == -1) return false;
  }
  if (fd < 0) return false;

  pthread_mutex_lock(&g_PortMutex);
  const bool ours = g_hDevice >= 0 && g_nLockFile < 0;
  if (ours) {
    memcpy(g_szLockFilePath, path, static_cast<size_t>(length) + 1);
    g_nLockFile = fd;
  }
  pthread_mutex_unlock(&g_PortMutex);
  if (!ours) {  // the port was closed while we locked it: give the lock back
    close(fd);
    unlink(path);
  }
  return ours;
}

// Called with g_PortMutex held (from DeviceClose).
void UnlockDevice() {
  if (g_nLockFile < 0) return;
  close(g_nLockFile);
  g_nLockFile = -1;
  unlink(g_szLockFilePath);
  g_szLockFilePath[0] = '\0';
}
