// Playback end to end: what the virtual simulator plays, slot by slot, against the codes the
// frame modes predict; the lead-value records the host receives; stopping and looping.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HostObservers.h"
#include "PredictedFrames.h"
#include "SimulatorFixture.h"
#include "device/Device.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the library's public API against a virtual simulator and compares what both ends saw. A
// typical test connects a simulator, loads a waveform, starts the output, waits on the simulator's
// own counters and then compares its played frames with predicted ones. Host callbacks arrive on
// another thread, so RecordLeads appends to a mutex-guarded global list and the tests poll copies
// of it. The simulator and the library finish at different moments, which is why waits on one side
// are often followed by a second poll on the other. The list is shared by the tests and emptied by
// the fixture after each one.
struct LeadRecord {
  // Both are in seconds. With an output started at 0 they agree: sample 250 at 1000 samples per
  // second carries 0.25 in each.
  double outputTime, recordTime;
  // The checks below rely on this order: index 0 is lead I, 2 is III and 3 is aVR.
  std::array<double, 12> values;
  bool last;
};
std::mutex g_recordsMutex;
std::vector<LeadRecord> g_records;
// Reads exactly twelve doubles from the pointer and copies them before taking the lock, so the
// mutex is held only for the append.
void RecordLeads(double outputTime, double recordTime, double* values, bool last) {
  LeadRecord record{outputTime, recordTime, {}, last};
  for (int i = 0; i < 12; ++i) record.values[i] = values[i];
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  g_records.push_back(record);
}
// Returns a copy made under the lock, so a test can index the result while the callback goes on
// appending to the original.
std::vector<LeadRecord> Records() {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  return g_records;
}

class PlaybackTest : public SimulatorTest {
 protected:
  devsim::VirtualSimulator& Connect(devsim::Options options = {}) {
    return ConnectSimulator(options);
  }
  // Records are cleared last, so that those arriving while the session is still ending do not
  // reach the next test.
  void TearDown() override {
    EndLibrarySession();
    SimulatorTest::TearDown();
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    g_records.clear();
  }
  // Waits until the output has ended by itself (the simulator has received the stop command).
  static bool WaitForEnd(devsim::VirtualSimulator& simulator, seconds timeout) {
    // An output that ends sends the stop command twice, so the second one marks the end; waiting
    // for the first would return with a command still to come.
    return simulator.WaitForCount(MessageKind::Stop, 2, timeout);
  }
};

TEST_F(PlaybackTest, OutputIsRefusedWithoutADevice) {
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  EXPECT_FALSE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  EXPECT_FALSE(RHEOIsOutputting());
  // A refused start must also leave no playback thread behind, not just return false.
  EXPECT_EQ(ThreadsNamed("rheo-play"), 0);
}

TEST_F(PlaybackTest, FixedVoltagePlaysOnceWithItsLeadValues) {
  devsim::Options options;
  options.speed = 4;
  auto& simulator = Connect(options);
  ASSERT_TRUE(LoadWaveformFixedVoltage(2.0));
  // The prediction takes no arguments and works from the waveform currently loaded, so it has to
  // follow the load.
  const std::vector<Frame> predicted = PredictedStoredFrames();
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  EXPECT_TRUE(RHEOIsOutputting());
  ASSERT_TRUE(WaitForEnd(simulator, seconds(20)));
  // The simulator can see the second stop command before the library clears its outputting state,
  // so this allows up to 200 x 10 ms = 2 s for it.
  for (int i = 0; i < 200 && RHEOIsOutputting(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(RHEOIsOutputting());

  ExpectPlayedOnce(simulator.PlayedFrames(), predicted, 250);
  // An assertion rather than an expectation, because the next line indexes the first element.
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  // The reload value goes with the sampling rate: 59615 for this waveform at 1000 samples per
  // second, 48948 for the calibration wave at 360.
  EXPECT_EQ(simulator.StartCommands()[0].reload, 59615);
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
  EXPECT_EQ(simulator.MalformedPackets(), 0u);

  // One record per sample at steps of 1/rate, then the last one, flagged and zero.
  std::vector<LeadRecord> records;
  // The end of the output does not prove that the last callback has run, so the list is polled
  // until its newest record carries the flag.
  for (int i = 0; i < 200; ++i) {
    records = Records();
    if (!records.empty() && records.back().last) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  // One second at 1000 samples per second gives 1000 records, plus the closing one.
  ASSERT_EQ(records.size(), 1001u);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_DOUBLE_EQ(records[i].outputTime, i / 1000.0);
    ASSERT_DOUBLE_EQ(records[i].recordTime, i / 1000.0);
    ASSERT_DOUBLE_EQ(records[i].values[0], 2.0);
    ASSERT_DOUBLE_EQ(records[i].values[2], 0.0) << "III = II - I";
    ASSERT_DOUBLE_EQ(records[i].values[3], -2.0) << "aVR";
    ASSERT_FALSE(records[i].last);
  }
  EXPECT_TRUE(records[1000].last);
  // The closing record is stamped one step after the last sample: 0.999 + 0.001 = 1.0 s.
  EXPECT_DOUBLE_EQ(records[1000].outputTime, 1.0);
  EXPECT_DOUBLE_EQ(records[1000].recordTime, 1.0);
  for (double v : records[1000].values) EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST_F(PlaybackTest, CalibrationSquareWavePlaysOnce) {
  devsim::Options options;
  options.speed = 4;
  auto& simulator = Connect(options);
  ASSERT_TRUE(RHEOLoadWaveformCalibrationMode(2, 1));
  const std::vector<Frame> predicted = PredictedStoredFrames();
  // No record callback is passed: the output has to play through without one.
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(WaitForEnd(simulator, seconds(30)));
  ExpectPlayedOnce(simulator.PlayedFrames(), predicted, 250);
  EXPECT_EQ(simulator.StartCommands()[0].reload, 48948) << "360 samples per second";
}

TEST_F(PlaybackTest, AutomaticCalibrationStaircasePlaysOnce) {
  devsim::Options options;
  options.speed = 4;
  auto& simulator = Connect(options);
  ASSERT_TRUE(RHEOLoadWaveformAutoCalibrationMode());
  const std::vector<Frame> predicted = PredictedStoredFrames();
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  // The staircase is 45 s long, so this wait gets the longest limit of the playback tests.
  ASSERT_TRUE(WaitForEnd(simulator, seconds(90)));
  ExpectPlayedOnce(simulator.PlayedFrames(), predicted, 250);
}

TEST_F(PlaybackTest, StartAtASecondAndLoop) {
  devsim::Options options;
  options.speed = 10;
  auto& simulator = Connect(options);
  ASSERT_TRUE(RHEOLoadWaveformCalibrationMode(2, 1));
  const std::vector<Frame> predicted = PredictedStoredFrames();
  RHEOEnableLoop(true);
  ASSERT_TRUE(RHEOOutputWaveform(2, nullptr, nullptr));  // sample 720
  // From sample 720 to the end of the 3600 there are 2880 samples. Two passes and 500 samples more
  // make 6260 slots, so the wrap is crossed twice.
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(2 * (3600 - 720) + 500, seconds(30)));
  // A looping output does not end by itself, so it has to be stopped here.
  RHEOStopOutput();
  const std::vector<Frame> played = simulator.PlayedFrames();
  // The loop returns to the start second, not to sample 0: slot 2879 is sample 3599 and slot 2880
  // is sample 720 again.
  for (size_t i = 0; i < 2 * (3600 - 720) + 500; ++i)
    ASSERT_EQ(played[i], predicted[720 + i % (3600 - 720)]) << "slot " << i;
}

TEST_F(PlaybackTest, SineOnASixteenBitDevice) {
  devsim::Options options;
  options.dacBits = 16;
  options.speed = 4;
  auto& simulator = Connect(options);
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 5, 2));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(3000, seconds(20)));
  RHEOStopOutput();
  // Slot n of the played stream is sample n: the packets carried 150 samples each.
  const std::vector<Frame> played = simulator.PlayedFrames();
  // The device cannot have played more samples than the packets brought it.
  EXPECT_GE(simulator.Packets() * 150, played.size());
  for (size_t n = 0; n < played.size(); ++n) {
    // PrepareRawData takes the sample position from this global, so it is set for each slot. This
    // is done after the stop, when the output no longer needs the position.
    g_nSampleCurrent = n;
    Frame predicted;
    PrepareRawData(predicted.data());
    ASSERT_EQ(played[n], predicted) << "slot " << n;
  }
  // At 5 Hz and 1000 samples per second a period is 200 samples, so the first crest is at sample
  // 50. The expected code is 0.2 x 32000 + 32768 = 39168.
  EXPECT_EQ(played[50][0], static_cast<int>(1.0 / 5 * 32000 + 32768)) << "a crest at 1 mV";
}

TEST_F(PlaybackTest, StopSendsAtMostOneMorePacketThenTheStopCommandTwice) {
  auto& simulator = Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_TRIANGLE, 2, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(500, seconds(10)));
  // Read before the stop, so that the difference afterwards counts only packets that arrived from
  // here on.
  const uint64_t packetsBefore = simulator.Packets();
  RHEOStopOutput();
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(5)));
  // Checked after the wait for the stop commands, so a packet sent ahead of them is already
  // counted. One is allowed, since it may have been under way when the stop was called.
  EXPECT_LE(simulator.Packets(), packetsBefore + 1);
  // The values reach the host in order and without a gap, then the final one. A stop drops the
  // values still queued for the dispatcher, so the final one may come later than the one before.
  // The dispatcher hands the final one over on its own thread, after the stop has returned.
  std::vector<LeadRecord> records;
  for (int i = 0; i < 500; ++i) {
    records = Records();
    if (!records.empty() && records.back().last) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  // Both the loop and the last comparison need a record ahead of the final one; the index size() -
  // 2 would wrap with fewer than two.
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(records.back().last);
  // Covers all records but the final one, whose time may jump.
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    ASSERT_DOUBLE_EQ(records[i].outputTime, i / 1000.0) << "record " << i;
    ASSERT_DOUBLE_EQ(records[i].recordTime, i / 1000.0) << "record " << i;
    ASSERT_FALSE(records[i].last) << "record " << i;
  }
  EXPECT_GE(records.back().outputTime, records[records.size() - 2].outputTime);
}

TEST_F(PlaybackTest, TwoSimultaneousStopsBothReturn) {
  Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  // Runs against the stop on the next line; neither may wait for the other forever.
  std::thread other([] { RHEOStopOutput(); });
  RHEOStopOutput();
  other.join();
  RHEOStopOutput();  // whichever returned first, the output is stopped once both are done
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_EQ(ThreadsNamed("rheo-play"), 0);
}

// Calls the stop from inside the library's own callback. A stop that joined the thread it was
// called on would never return. Each further callback stops again, so repeated stops have to be
// harmless too.
void StopFromCallback(double, double, double*, bool) { RHEOStopOutput(); }

TEST_F(PlaybackTest, HostCallbackMayStopTheOutput) {
  auto& simulator = Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SQUARE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, StopFromCallback, nullptr));
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(10)));
  for (int i = 0; i < 200 && RHEOIsOutputting(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(RHEOIsOutputting());
}

TEST_F(PlaybackTest, StopReturnsWhenTheDeviceNoLongerAsks) {
  devsim::Options options;
  options.speed = 0.001;  // the device's FIFO never drains: no request after the first packets
  auto& simulator = Connect(options);
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  // Waits for the first packets, so that the stop meets an output that has started and is waiting
  // for a request.
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::DataPacket, 2, seconds(5)));
  // The stop runs on a thread of its own so that the wait for it can have a limit.
  auto stopped = std::async(std::launch::async, [] { RHEOStopOutput(); });
  ASSERT_EQ(stopped.wait_for(seconds(30)), std::future_status::ready)
      << "a stop waited for a request that never comes";
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, 1, seconds(5)));
}

TEST_F(PlaybackTest, UnplugStopsTheOutput) {
  auto& simulator = Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  // Makes sure that samples are really being played before the device disappears.
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(250, seconds(10)));
  simulator.Unplug();
  // The loss is noticed within a few seconds and the output's threads are joined.
  for (int i = 0; i < 1000 && (RHEOIsOutputting() || DeviceIsConnected() ||
                               ThreadsNamed("rheo-play") + ThreadsNamed("rheo-signal") > 0);
       ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_FALSE(DeviceIsConnected());
  EXPECT_EQ(ThreadsNamed("rheo-play"), 0);
  EXPECT_EQ(ThreadsNamed("rheo-signal"), 0);
  EXPECT_EQ(ThreadsNamed("rheo-reader"), 0);
  // After the loss a new start is refused, just as when no device was ever connected.
  EXPECT_FALSE(RHEOOutputWaveform(0, nullptr, nullptr));
}

}  // namespace
