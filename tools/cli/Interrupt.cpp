// The self-pipe behind InterruptWatch.
#include "Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

volatile sig_atomic_t g_signal = 0;
int g_readFd = -1;
// Written from library threads and the handler while the watch may be ending: atomic, lock-free.
std::atomic<int> g_writeFd{-1};
struct sigaction g_previousInt, g_previousTerm;

void OnSignal(int signo) {
  g_signal = signo;
  InterruptWatch::Wake();
}

}  // namespace

InterruptWatch::InterruptWatch() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_readFd = fds[0];
  g_writeFd.store(fds[1]);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  m_ok = sigaction(SIGINT, &action, &g_previousInt) == 0 &&
         sigaction(SIGTERM, &action, &g_previousTerm) == 0;
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
  const int writeFd = g_writeFd.exchange(-1);
  if (writeFd >= 0) close(writeFd);
  if (g_readFd >= 0) close(g_readFd);
  g_readFd = -1;
}

int InterruptWatch::Signal() const { return g_signal; }

void InterruptWatch::Wake() {
  const int saved = errno;  // a handler must leave errno as it found it
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved;
}

void InterruptWatch::Wait(int timeoutMs) {
  pollfd wake{g_readFd, POLLIN, 0};
  // EINTR (the library's own timer signal, or ours) simply ends this wait early.
  if (poll(&wake, 1, timeoutMs) > 0) {
    char bytes[64];
    while (read(g_readFd, bytes, sizeof bytes) > 0) {
    }
  }
}
