// How an output ends, against the virtual simulator: the stop after a record's end and after the
// host's stop, a new output right after the last lead record, the lead values after a loss, and
// the underruns the device reports.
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
#include "PredictedFrames.h"
#include "SimulatorFixture.h"
#include "playback/WaveformState.h"

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSlotsPerPacket = 250;  // 12-bit device

// The host's records: how many came, and the moment the final one did.
struct Leads {
  std::mutex mutex;
  std::condition_variable lastCame;
  uint64_t values = 0;
  bool last = false;
  Clock::time_point lastAt;
} g_leads;

void CountLeads(double, double, double*, bool last) {
  std::lock_guard<std::mutex> lock(g_leads.mutex);
  if (!last) {
    ++g_leads.values;
    return;
  }
  g_leads.last = true;
  g_leads.lastAt = Clock::now();
  g_leads.lastCame.notify_all();
}

class OutputEndTest : public SimulatorTest {
 protected:
  void TearDown() override {
    EndLibrarySession();
    SimulatorTest::TearDown();
    std::lock_guard<std::mutex> lock(g_leads.mutex);
    g_leads.values = 0;
    g_leads.last = false;
  }
  static bool WaitForLastRecord(seconds timeout) {
    std::unique_lock<std::mutex> lock(g_leads.mutex);
    return g_leads.lastCame.wait_for(lock, timeout, [] { return g_leads.last; });
  }
};

// A record played to its end is stopped at the data request the device made while its last
// packet played: the device's clock finds it empty for at most about one packet's time, and
// none of those ticks is an underrun. Before, the stop waited for a new request: the repeat 2 s
// later (underruns), or one packet's time and the write timeout from a device that asks once.
TEST_F(OutputEndTest, RecordEndIsStoppedAtTheRequestAlreadyPending) {
  const struct {
    const char* name;
    int repeatMs;
  } cases[] = {{"device repeating its request", 2000}, {"device asking once", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options options;
    options.requestRepeatMs = c.repeatMs;
    auto& simulator = ConnectSimulator(options);
    ASSERT_TRUE(LoadWaveformFixedVoltage(1.5));  // 1000 samples: four whole packets
    const std::vector<Frame> predicted = PredictedStoredFrames();
    const uint64_t stops = simulator.Count(MessageKind::Stop);
    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(10)));
    EXPECT_EQ(simulator.Underruns(), 0u);
    EXPECT_LE(simulator.AfterEnd(), 2 * kSlotsPerPacket) << "a generous bound; it was 1750 and 2525";
    EXPECT_EQ(simulator.PlayedFrames(), predicted) << "the whole record, nothing more";
    EndLibrarySession();
    simulator.Stop();
  }
}

// RHEOOutputWaveform called as soon as the final lead record of the last output arrives starts
// at once: the stop the old output still owes the device goes out at its pending request.
TEST_F(OutputEndTest, OutputStartedAtTheLastLeadRecordStartsAtOnce) {
  auto& simulator = ConnectSimulator();
  ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
  const uint64_t stops = simulator.Count(MessageKind::Stop);  // the search sends one too
  ASSERT_TRUE(RHEOOutputWaveform(0, CountLeads, nullptr));
  ASSERT_TRUE(WaitForLastRecord(seconds(10)));
  const Clock::time_point notified = Clock::now();
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  EXPECT_LT(Clock::now() - notified, milliseconds(1500)) << "a generous bound; it was 2.8 s";
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(1)))
      << "the first output was stopped, twice";
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Start, 2, seconds(1)));
  EXPECT_EQ(simulator.Underruns(), 0u);
}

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

// After an unplug the host hears of no sample that never went to the device: the lead values
// stop at the last packet written, though the loss is noticed only seconds later.
TEST_F(OutputEndTest, LeadValuesStopAtTheLastPacketWrittenAfterALoss) {
  auto& simulator = ConnectSimulator();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, CountLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(600, seconds(10)));
  simulator.Unplug();
  ASSERT_TRUE(WaitForLastRecord(seconds(20))) << "the loss ends the output";
  std::lock_guard<std::mutex> lock(g_leads.mutex);
  // The packet written last may have been lost in the link when it closed.
  EXPECT_LE(g_leads.values, (simulator.Packets() + 1) * kSlotsPerPacket);
  EXPECT_GE(g_leads.values, 500u);
}

// The device's status reports count the ticks it found no data for. A device whose data requests
// reach the host 400 ms late runs dry with every packet: the run is starved. A healthy device
// reports its empty FIFO after the last packet too, which is the record's end, not an underrun.
TEST_F(OutputEndTest, DeviceReportedUnderrunsAreKept) {
  const struct {
    const char* name;
    int requestDelayMs;
    bool starved;
  } cases[] = {{"healthy link, record to its end", 0, false},
               {"requests 400 ms late", 400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options options;
    options.statusReportMs = 20;
    options.requestDelayMs = c.requestDelayMs;
    auto& simulator = ConnectSimulator(options);
    ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
    const uint64_t stops = simulator.Count(MessageKind::Stop);
    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(20)));
    const unsigned long long reported = GetDeviceUnderruns();
    if (c.starved) {
      EXPECT_GT(reported, 0u);
      EXPECT_LE(reported, simulator.Underruns() + simulator.AfterEnd());
    } else {
      EXPECT_EQ(reported, 0u) << "the device's " << simulator.AfterEnd() << " ticks after the end";
      EXPECT_GT(simulator.AfterEnd(), 0u) << "the device ran out before the stop, reporting so";
    }
    EndLibrarySession();
    EXPECT_EQ(GetDeviceUnderruns(), reported) << "kept after the output until the next start";
    simulator.Stop();
  }
}

}  // namespace
