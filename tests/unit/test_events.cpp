// Events and waits: reset rules, timeouts, multi-object order and consumption, and that a
// blocked multi-wait neither spins nor misses a wake-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/Event.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Reads the CPU time charged to the calling thread alone, so time spent blocked adds almost
// nothing. Both readings of an interval must be taken on the thread being measured.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(Events, ResetRulesOfBothKinds) {
  struct Case {
    bool manual;
    bool initial;
    unsigned int firstTest, secondTest;
  } cases[] = {
      {false, false, 110, 110},  // auto, not signalled: stays so
      {false, true, 0, 110},     // auto, signalled: one test consumes it
      {true, false, 110, 110},
      {true, true, 0, 0},        // manual: a test never changes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
    CAutoResetEvent autoEvent(c.initial);
    CManualResetEvent manualEvent(c.initial);
    // The two event classes are siblings, so one arm is cast to the base to give the conditional a
    // common type. Both events exist in each case, but only the chosen one is tested.
    CEvent& event = c.manual ? static_cast<CEvent&>(manualEvent) : autoEvent;
    EXPECT_EQ(event.WaitTimeout(0), c.firstTest);
    EXPECT_EQ(event.WaitTimeout(0), c.secondTest);
    // Matters most in the manual, initially signalled case: two tests have returned 0 without
    // clearing it, and only this reset brings the next one to 110.
    event.ResetEvent();
    EXPECT_EQ(event.WaitTimeout(0), 110u);
  }
}

TEST(Events, SignalsDoNotCount) {
  CAutoResetEvent event(false);
  event.SetEvent();
  event.SetEvent();
  EXPECT_EQ(event.WaitTimeout(0), 0u);
  EXPECT_EQ(event.WaitTimeout(0), 110u);
}

TEST(Events, TimedWaitTimesOutThenWorksNormally) {
  CAutoResetEvent event(false);
  const auto start = steady_clock::now();
  EXPECT_EQ(event.WaitTimeout(150), 110u);
  EXPECT_GE(steady_clock::now() - start, milliseconds(150));

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(50));
    event.SetEvent();
  });
  // The long timeout is just a ceiling: the wait should end after about 50 ms, and a missed signal
  // fails the test instead of hanging it.
  EXPECT_EQ(event.WaitTimeout(10000), 0u);
  setter.join();
  EXPECT_EQ(event.WaitTimeout(0), 110u);  // the wait consumed the signal
}

TEST(Events, BlockingWaitReturnsOnceSignalled) {
  CManualResetEvent event(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    event.SetEvent();
  });
  event.Wait();
  setter.join();
  EXPECT_EQ(event.WaitTimeout(0), 0u);  // manual: still signalled after the wait
}

TEST(WaitForMultipleObjects, LowestSignalledWinsAndOnlyItIsConsumed) {
  CAutoResetEvent a(true), b(true);
  CEvent* events[] = {&a, &b};
  EXPECT_EQ(WaitForMultipleObjects(2, events, 0, INFINITE_WAIT), 0u);
  // This check consumes b as well, which is why it is set again before the next wait.
  EXPECT_EQ(b.WaitTimeout(0), 0u) << "b must have stayed signalled";
  b.SetEvent();
  EXPECT_EQ(WaitForMultipleObjects(2, events, 0, INFINITE_WAIT), 1u);
  EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 0), 110u);
}

TEST(WaitForMultipleObjects, WaitAllIsRefusedWithoutTouchingTheEvents) {
  CAutoResetEvent a(true);
  CEvent* events[] = {&a};
  // The third argument asks for all events. The call returns 110 despite the infinite timeout and
  // a signalled event, and the next check shows that the signal is still there.
  EXPECT_EQ(WaitForMultipleObjects(1, events, 1, INFINITE_WAIT), 110u);
  EXPECT_EQ(a.WaitTimeout(0), 0u);
}

TEST(WaitForMultipleObjects, TimesOutAfterItsDeadline) {
  CAutoResetEvent a(false);
  CManualResetEvent b(false);
  CEvent* events[] = {&a, &b};
  const auto start = steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 120), 110u);
  EXPECT_GE(steady_clock::now() - start, milliseconds(120));
}

TEST(WaitForMultipleObjects, SleepsUntilSetInsteadOfSpinning) {
  CAutoResetEvent a(false), b(false);
  CEvent* events[] = {&a, &b};
  std::atomic<double> waiterCpu{0};
  // 99 is neither an index into the array nor the timeout value, so a result never stored cannot
  // pass.
  std::atomic<unsigned int> result{99};
  std::thread waiter([&] {
    const double before = ThreadCpuSeconds();
    result = WaitForMultipleObjects(2, events, 0, INFINITE_WAIT);
    waiterCpu = ThreadCpuSeconds() - before;
  });
  // Gives the waiter time to block. An earlier set would still return 1, but would leave too short
  // a wait to expose polling.
  std::this_thread::sleep_for(milliseconds(300));
  b.SetEvent();
  waiter.join();
  EXPECT_EQ(result.load(), 1u);
  // A polling wait would have burnt most of the 300 ms on its own thread.
  EXPECT_LT(waiterCpu.load(), 0.05);
}

TEST(WaitForMultipleObjects, PingPongLosesNoWakeUp) {
  // Two threads hand a token back and forth; a single lost wake-up hangs the exchange.
  CAutoResetEvent ping(false), pong(false), unrelated(false);
  constexpr int kRounds = 2000;
  std::thread partner([&] {
    // Nothing sets the first event, so a correct wait reports index 1, not 0.
    CEvent* events[] = {&unrelated, &ping};
    for (int i = 0; i < kRounds; ++i) {
      // A failed assertion only leaves this lambda; the main loop then times out waiting for pong
      // and stops.
      ASSERT_EQ(WaitForMultipleObjects(2, events, 0, 10000), 1u);
      pong.SetEvent();
    }
  });
  CEvent* events[] = {&pong};
  int completed = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Each side signals only after receiving the other's token, so no event is set twice before
    // being consumed, which would merge two signals into one.
    ping.SetEvent();
    // Breaks instead of asserting so that the join below is still reached; destroying a joinable
    // thread would terminate the program.
    if (WaitForMultipleObjects(1, events, 0, 10000) != 0) break;
    ++completed;
  }
  partner.join();
  EXPECT_EQ(completed, kRounds);
}

}  // namespace
