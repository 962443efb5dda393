#include "TemporaryNamesLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Its '-' keeps it out of the loaders' name pattern. Read-only is enough for flock, and lets a
// file made by another user serve as well.
const char kLockPath[] = "/tmp/rheo-test-temporary-names.lock";
}  // namespace

TemporaryNamesLock::TemporaryNamesLock() {
  m_descriptor = open(kLockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (m_descriptor < 0) return;
  int result;
  do {
    result = flock(m_descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(m_descriptor);
    m_descriptor = -1;
  }
}

TemporaryNamesLock::~TemporaryNamesLock() {
  if (m_descriptor >= 0) close(m_descriptor);
}
