// Periodic timers: ticks reach the event named after the signal number, once per expiry, and
// the host's process sees no signal at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Thread.h"
#include "platform/Timer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Creates timers and watches the global events their ticks set, g_hSigUsr1Event and
// g_hSigUsr2Event, then checks that a blocked read and the signal's disposition are unaffected.
// These events outlive a test, so a test resets the one it waits for before starting its timer.
// CreateNewTimer hands back null for a signal number it does not accept, and DeleteTimer sets the
// handle to null. The last test sends real signals to a thread inside SleepEx.
TEST(Timer, TenMillisecondTicksReachTheirEventUntilDeleted) {
  g_hSigUsr2Event.ResetEvent();
  unsigned int signo = SIGUSR2;
  const auto start = steady_clock::now();
  void* timer = CreateNewTimer(10, signo);
  ASSERT_NE(timer, nullptr);
  int ticks = 0;
  CEvent* events[] = {&g_hSigUsr2Event};
  while (steady_clock::now() - start < milliseconds(1000)) {
    // A result of 0 means the event was set. The 100 ms limit lets the loop end even if no tick
    // ever comes.
    if (WaitForMultipleObjects(1, events, 0, 100) == 0) ++ticks;
  }
  // Measured rather than assumed to be 1000, since the last wait can run past the deadline.
  const auto elapsedMs =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  DeleteTimer(signo, timer);
  EXPECT_EQ(timer, nullptr);
  EXPECT_EQ(g_hSigUsr1Event.WaitTimeout(0), 110u) << "the other timer event was set";

  // About 100; never more than the expiries that fitted in the time measured.
  EXPECT_LE(ticks, elapsedMs / 10 + 1);
  EXPECT_GE(ticks, 20);

  // Drops a tick that came between the last wait and the deletion; the 100 ms that follow would
  // hold ten periods.
  g_hSigUsr2Event.ResetEvent();
  EXPECT_EQ(g_hSigUsr2Event.WaitTimeout(100), 110u) << "a tick after DeleteTimer";
}

TEST(Timer, SignalOneTimerSetsItsOwnEvent) {
  g_hSigUsr1Event.ResetEvent();
  unsigned int signo = SIGUSR1;
  void* timer = CreateNewTimer(5, signo);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(g_hSigUsr1Event.WaitTimeout(2000), 0u);
  DeleteTimer(signo, timer);
}

TEST(Timer, OnlyTheTwoSignalNumbersMakeATimer) {
  for (unsigned int signo : {0u, 2u, 14u, 64u}) {
    void* timer = CreateNewTimer(10, signo);
    EXPECT_EQ(timer, nullptr) << signo;
    DeleteTimer(signo, timer);  // harmless on null
  }
}

TEST(Timer, HostBlockingCallIsNotInterruptedAndNoHandlerIsInstalled) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A value read cannot return, so it stands for "still blocked".
  std::atomic<ssize_t> got{-2};
  std::atomic<int> readErrno{0};
  std::thread reader([&] {
    char byte;
    const ssize_t n = read(fds[0], &byte, 1);  // no retry on EINTR: an interruption shows
    // Stored before got, so whoever sees the new result also sees its errno.
    readErrno = errno;
    got = n;
  });

  unsigned int signo = SIGUSR2;
  void* timer = CreateNewTimer(10, signo);
  ASSERT_NE(timer, nullptr);
  std::this_thread::sleep_for(milliseconds(1000));
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  EXPECT_EQ(got.load(), -2) << "read returned early, errno " << readErrno.load();
  DeleteTimer(signo, timer);

  ASSERT_EQ(write(fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(got.load(), 1);
  close(fds[0]);
  close(fds[1]);
}

void IgnoreSignal(int) {}

TEST(SleepEx, LastsTheFullPeriodThroughSignals) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // pthread_kill needs this thread's id, so the signals hit the sleeping thread and not the one
  // sending them.
  const pthread_t sleeper = pthread_self();
  std::thread interrupter([&] {
    // The last signal is due at about 200 ms, inside the 300 ms sleep.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(milliseconds(40));
      pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = steady_clock::now();
  SleepEx(300);
  const auto elapsed = steady_clock::now() - start;
  // Joined before the old action returns, because a late SIGUSR1 under the default action would
  // end the process.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, milliseconds(300));
}

}  // namespace
