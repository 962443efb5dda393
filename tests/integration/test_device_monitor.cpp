// The monitor against virtual simulators: an unplug is noticed and reported, a replug under
// another port number reconnects with the identity read again, a late check cannot close a newer
// claim, and the library unloads cleanly while monitoring.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostObservers.h"
#include "SimulatorFixture.h"
#include "device/Device.h"

namespace {

using devsim::MessageKind;
using std::chrono::seconds;

ConnectionEvents g_heard;
void Heard(bool connected) { g_heard.Add(connected); }
bool WaitHeard(size_t count, seconds timeout) { return g_heard.WaitFor(count, timeout); }
std::vector<bool> HeardSoFar() { return g_heard.Snapshot(); }

class DeviceMonitorTest : public SimulatorTest {
 protected:
  void TearDown() override {
    RHEOFree();
    DeviceClose();
    SimulatorTest::TearDown();
  }
};

TEST_F(DeviceMonitorTest, UnplugIsReportedAndAReplugElsewhereReconnects) {
  devsim::Options first;
  first.block = std::vector<uint8_t>(64, 0);
  first.block[0] = 0x12, first.block[1] = 0x55, first.block[2] = 0xAA;
  first.block[6] = 'A', first.block[9] = 5, first.block[10] = 16, first.block[12] = 1;
  auto& original = StartSimulator(0, first);
  ASSERT_TRUE(RHEOInit(Heard));
  ASSERT_TRUE(WaitHeard(1, seconds(10)));
  EXPECT_STREQ(RHEOGetSerialNumber(), "TA1605001");

  const auto unplugged = std::chrono::steady_clock::now();
  original.Unplug();
  ASSERT_TRUE(WaitHeard(2, seconds(10)));
  // Noticed within about 3 s; the bound here only guards against a hang, not the timing.
  EXPECT_LT(std::chrono::steady_clock::now() - unplugged, seconds(8));
  EXPECT_EQ(HeardSoFar(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(DeviceIsConnected());
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1);

  auto& replacement = StartSimulator(5);  // the default block: TA1605123
  ASSERT_TRUE(WaitHeard(3, seconds(10)));
  EXPECT_EQ(HeardSoFar(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(replacement.Count(MessageKind::BlockRead), 1u) << "identity read again";
  EXPECT_STREQ(RHEOGetSerialNumber(), "TA1605123");
  EXPECT_EQ(ReadLockOwner(5), getpid());
}

TEST_F(DeviceMonitorTest, HealthyDeviceStaysConnected) {
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(RHEOInit(Heard));
  ASSERT_TRUE(WaitHeard(1, seconds(10)));
  EXPECT_FALSE(WaitHeard(2, seconds(4))) << "several monitor cycles, no loss";
  EXPECT_TRUE(DeviceIsConnected());
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);
}

TEST_F(DeviceMonitorTest, ACheckOfAnOldClaimCannotCloseTheNewOne) {
  StartSimulator(0);
  ASSERT_TRUE(FindDevice(0));
  const uint64_t oldClaim = DeviceClaimId();
  ASSERT_NE(oldClaim, 0u);
  DeviceClose();
  EXPECT_EQ(DeviceClaimId(), 0u);
  ASSERT_TRUE(FindDevice(0));
  const uint64_t newClaim = DeviceClaimId();
  EXPECT_NE(newClaim, oldClaim);

  DeviceCloseClaim(oldClaim);  // what a late monitor cycle does
  DeviceCloseClaim(0);         // a cycle that began with nothing claimed
  EXPECT_TRUE(DeviceIsConnected());
  EXPECT_EQ(ReadLockOwner(0), getpid());
  DeviceCloseClaim(newClaim);
  EXPECT_FALSE(DeviceIsConnected());
}

TEST_F(DeviceMonitorTest, LibraryUnloadsCleanlyWhileMonitoring) {
  auto& simulator = StartSimulator(0);
  void* library = dlopen(RHEO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const int monitorsBefore = ThreadsNamed("rheo-monitor");
  auto connect = reinterpret_cast<bool (*)(int, unsigned int)>(dlsym(library, "RHEOConnect"));
  ASSERT_NE(connect, nullptr);
  ASSERT_TRUE(connect(-1, 5000));
  EXPECT_EQ(ReadLockOwner(0), getpid());
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);
  // The loaded copy's monitor starts with its first claim, just after the connection is told.
  for (int n = 0; n < 500 && ThreadsNamed("rheo-monitor") == monitorsBefore; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ThreadsNamed("rheo-monitor"), monitorsBefore + 1);

  EXPECT_EQ(dlclose(library), 0);  // without RHEOFree: unloading ends and joins every thread
  EXPECT_EQ(ThreadsNamed("rheo-connect"), 0);
  EXPECT_EQ(ThreadsNamed("rheo-monitor"), monitorsBefore);
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1) << "the port was released";
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5)));
}

}  // namespace
