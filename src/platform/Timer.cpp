// Timer threads: each timer is one thread waiting on a timerfd and a stop eventfd. The thread
// belongs to the timer; DeleteTimer wakes it through the eventfd and joins it.
#include "platform/Timer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Thread.h"

CAutoResetEvent g_hSigUsr1Event(false);
CAutoResetEvent g_hSigUsr2Event(false);

namespace {

struct PeriodicTimer {
  int timerFd = -1;
  int stopFd = -1;
  CEvent* event = nullptr;
  unsigned long thread = 0;
};

void* TimerThread(void* argument) {
  auto* timer = static_cast<PeriodicTimer*>(argument);
  pollfd fds[2] = {{timer->timerFd, POLLIN, 0}, {timer->stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      uint64_t expirations = 0;
      if (read(timer->timerFd, &expirations, sizeof expirations) == sizeof expirations &&
          expirations > 0)
        timer->event->SetEvent();  // expiries not yet taken collapse into one signal
    }
  }
  return nullptr;
}

void DestroyTimer(PeriodicTimer* timer) {
  if (timer->timerFd >= 0) close(timer->timerFd);
  if (timer->stopFd >= 0) close(timer->stopFd);
  delete timer;
}

}  // namespace

void* CreateNewTimer(unsigned int period, unsigned int& signo) {
  CEvent* event = signo == SIGUSR1 ? &g_hSigUsr1Event : signo == SIGUSR2 ? &g_hSigUsr2Event
                                                                         : nullptr;
  if (event == nullptr || period == 0) return nullptr;

  auto* timer = new PeriodicTimer;
  timer->event = event;
  timer->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  timer->stopFd = eventfd(0, EFD_CLOEXEC);
  if (timer->timerFd < 0 || timer->stopFd < 0) {
    DestroyTimer(timer);
    return nullptr;
  }
  itimerspec spec{};
  spec.it_value.tv_sec = period / 1000;
  spec.it_value.tv_nsec = static_cast<long>(period % 1000) * 1000000L;
  spec.it_interval = spec.it_value;
  if (timerfd_settime(timer->timerFd, 0, &spec, nullptr) != 0 ||
      !CreateThread(&timer->thread, TimerThread, timer)) {
    DestroyTimer(timer);
    return nullptr;
  }
  SetThreadName(timer->thread, "rheo-timer");
  return timer;
}

void DeleteTimer(unsigned int, void*& handle) {
  auto* timer = static_cast<PeriodicTimer*>(handle);
  if (timer == nullptr) return;
  const uint64_t one = 1;
  ssize_t written = write(timer->stopFd, &one, sizeof one);
  (void)written;  // an eventfd write of 1 cannot fail short of overflow
  JoinThread(timer->thread);
  DestroyTimer(timer);
  handle = nullptr;
}
