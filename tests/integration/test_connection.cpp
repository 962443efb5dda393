// Connection lifecycle through the exports, against virtual simulators.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "HostObservers.h"
#include "SimulatorFixture.h"
#include "api/ConnectionSteps.h"
#include "device/ConnectRefusal.h"
#include "device/Device.h"

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// These are globals because the callbacks handed to RHEOInit are plain functions that receive
// nothing but the flag. The events pile up, so the counts passed to WaitFor are running totals: 1
// after the connect, 2 after the loss, 3 after the replug.
ConnectionEvents g_first, g_second;
void FirstCallback(bool connected) { g_first.Add(connected); }
void SecondCallback(bool connected) { g_second.Add(connected); }
int ConnectionThreadCount() { return ThreadsNamed("rheo-connect"); }

class ConnectionTest : public SimulatorTest {
 protected:
  void TearDown() override {
    // Free the library before the fixture takes the simulators down. This also runs when a failed
    // ASSERT has left the test body early, and an extra call after a test's own RHEOFree does
    // nothing.
    RHEOFree();
    SimulatorTest::TearDown();
  }
};

TEST_F(ConnectionTest, ConnectFindsTheSimulatorAndFreeReleasesIt) {
  RHEOFree();  // without any init: nothing to do
  auto& simulator = StartSimulator(2);
  ASSERT_TRUE(RHEOConnect(-1, 5000));
  // The monitor starts with the first claim, from the connection thread, just after the host is
  // told; until it has named itself it carries its creator's name.
  for (int n = 0; n < 500 && ThreadsNamed("rheo-monitor") == 0; ++n)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(ConnectionThreadCount(), 1);
  EXPECT_EQ(ReadLockOwner(2), getpid());
  EXPECT_TRUE(DeviceIsAlive());
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);

  RHEOFree();
  EXPECT_FALSE(DeviceIsConnected());
  EXPECT_EQ(access(LockFilePath(2).c_str(), F_OK), -1);
  EXPECT_EQ(access(simulator.NodePath().c_str(), F_OK), 0) << "the device itself stays";
  EXPECT_EQ(ConnectionThreadCount(), 0) << "the connection thread must have been joined";
  RHEOFree();  // twice: nothing to do
}

TEST_F(ConnectionTest, ConnectWithoutSimulatorFailsAndEndsTheThread) {
  EXPECT_FALSE(RHEOConnect(-1, 1500));
  EXPECT_EQ(LastConnectRefusal(), ConnectRefusal::TimedOut);
  EXPECT_EQ(RHEOGetLastErrorCode(), RHEO_ERROR_TIMED_OUT);
  // The search's own reason comes with it: no node at all.
  const std::string reason = RHEOGetLastError();
  EXPECT_EQ(reason.rfind("no device connected within 1500 ms: no device node", 0), 0u) << reason;
  EXPECT_EQ(ConnectionThreadCount(), 0);
  // Nothing searches any more: a simulator that appears now is left alone.
  auto& simulator = StartSimulator(0);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 0u);
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1);
}

TEST_F(ConnectionTest, SecondInitKeepsOneThreadAndTakesTheNewCallback) {
  ASSERT_TRUE(RHEOInit(FirstCallback));
  ASSERT_TRUE(RHEOInit(SecondCallback));
  EXPECT_EQ(ConnectionThreadCount(), 1);
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(g_second.WaitFor(1, seconds(10)));
  EXPECT_EQ(g_second.Snapshot(), std::vector<bool>{true});
  EXPECT_TRUE(g_first.Snapshot().empty());

  // A device-change notification wakes the connection thread at once (the monitor would notice
  // the loss a little later by itself).
  simulator.Unplug();
  WinEventCb(537, 0, 0);
  ASSERT_TRUE(g_second.WaitFor(2, seconds(10)));
  // Comparing the whole history, not just the last event, also catches repeated or reordered
  // notifications.
  EXPECT_EQ(g_second.Snapshot(), (std::vector<bool>{true, false}));
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1) << "lock file released on the loss";
  EXPECT_FALSE(DeviceIsConnected());

  simulator.Replug();
  ASSERT_TRUE(g_second.WaitFor(3, seconds(10)));
  EXPECT_EQ(g_second.Snapshot(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(ReadLockOwner(0), getpid());
}

std::atomic<bool> g_callbackEntered{false};
// -1 means the nested RHEOInit has not returned, 0 that it was refused, 1 that it succeeded.
std::atomic<int> g_reentrantResult{-1};
void ReentrantCallback(bool connected) {
  if (!connected) return;
  // Set before the sleep, so the test thread can call RHEOFree while this callback is still
  // running.
  g_callbackEntered = true;
  std::this_thread::sleep_for(milliseconds(300));  // RHEOFree begins meanwhile
  g_reentrantResult = RHEOInit(nullptr) ? 1 : 0;    // waits for the API lock
}

TEST_F(ConnectionTest, FreeDoesNotDeadlockWithACallbackCallingAnExport) {
  StartSimulator(0);
  ASSERT_TRUE(RHEOInit(ReentrantCallback));
  // Polls for at most 1000 x 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && !g_callbackEntered.load(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(g_callbackEntered.load());

  // RHEOFree runs on its own thread so that a deadlock becomes a timeout here.
  auto freed = std::async(std::launch::async, [] { RHEOFree(); });
  if (freed.wait_for(seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "RHEOFree deadlocked with the connection callback";
    // A normal return would hang, because the destructor of a future from std::async waits for its
    // task. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  EXPECT_EQ(g_reentrantResult.load(), 0) << "the ending thread cannot start a new one";
  EXPECT_FALSE(DeviceIsConnected());
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1);
  // The library is usable again.
  ASSERT_TRUE(RHEOConnect(-1, 5000));
}

}  // namespace
