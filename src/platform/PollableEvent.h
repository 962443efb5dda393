// A manual-reset event that poll() can wait on together with a descriptor: an eventfd that is
// readable while the event is set. Lets a thread block on a port and on its stop request at once.
#ifndef RHEO_PLATFORM_POLLABLE_EVENT_H
#define RHEO_PLATFORM_POLLABLE_EVENT_H

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

class CPollableEvent {
 public:
  CPollableEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CPollableEvent() {
    if (m_fd >= 0) close(m_fd);
  }
  CPollableEvent(const CPollableEvent&) = delete;
  CPollableEvent& operator=(const CPollableEvent&) = delete;

  // -1 when the eventfd could not be made; waits then return at once.
  int Descriptor() const { return m_fd; }
  void SetEvent() {
    const uint64_t one = 1;
    if (m_fd >= 0 && write(m_fd, &one, sizeof one) < 0) return;  // counter full: already set
  }
  void ResetEvent() {
    uint64_t value;
    if (m_fd >= 0 && read(m_fd, &value, sizeof value) < 0) return;  // not set: nothing to take
  }
  // Blocks until the event is set.
  void Wait() const {
    pollfd fd = {m_fd, POLLIN, 0};
    while (m_fd >= 0 && poll(&fd, 1, -1) <= 0) {
    }
  }

 private:
  int m_fd;
};

#endif  // RHEO_PLATFORM_POLLABLE_EVENT_H
