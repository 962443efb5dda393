// How an output ends, against the virtual simulator: the stop after the host's stop.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "HostObservers.h"
#include "SimulatorFixture.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Frame = std::array<int, 8>;

constexpr uint64_t kSlotsPerPacket = 250;  // 12-bit device

class OutputEndTest : public SimulatorTest {
 protected:
  void TearDown() override {
    EndLibrarySession();
    SimulatorTest::TearDown();
  }
};

// A stop during output returns once the device's next request has been answered with the stop,
// within a packet's time (62.5 ms on a device four times as fast), not after waiting a second
// for a device that has nothing more to say. The device still gets both stop commands.
TEST_F(OutputEndTest, StopReturnsWithinARequestPeriod) {
  devsim::Options options;
  options.speed = 4;
  auto& simulator = ConnectSimulator(options);
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  const uint64_t stops = simulator.Count(MessageKind::Stop);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForSamplesPlayed(simulator.SamplesPlayed() + 300, seconds(5)));
    const Clock::time_point before = Clock::now();
    RHEOStopOutput();
    EXPECT_LT(Clock::now() - before, milliseconds(600)) << "a generous bound; it was 1.05 s";
    EXPECT_FALSE(RHEOIsOutputting());
    EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2u * (round + 1), seconds(5)));
    EXPECT_FALSE(simulator.IsPlaying());
  }
}

}  // namespace
