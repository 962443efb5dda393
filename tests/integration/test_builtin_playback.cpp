// A built-in record with its noise on a 12-bit virtual simulator: the played codes are the
// noise-free codes moved by the noise table's value of each frame, and switching the noise off
// takes effect from the next frame the library prepares.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "PredictedFrames.h"
#include "SimulatorFixture.h"
#include "builtin/CTSCSE.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

namespace {

using std::chrono::seconds;

// Full scale (the output range) spans 2000 codes either side of the centre of a 12-bit device.
constexpr double kCodesPerRange = 2000.0;

class BuiltinPlaybackTest : public SimulatorTest {
 protected:
  devsim::VirtualSimulator& Connect(devsim::Options options = {}) {
    return ConnectSimulator(options);
  }
  void TearDown() override {
    EndLibrarySession();
    RHEOFreeECGHeader(m_header);
    SimulatorTest::TearDown();
  }
  void Load(CTSCSE_Database record, CTSCSE_Noise noise) {
    RHEOFreeECGHeader(m_header);
    m_header = RHEOLoadDatabaseCTS_CSE(record, noise);
    ASSERT_NE(m_header, nullptr);
  }
  ECG_HEADER* m_header = nullptr;
};

TEST_F(BuiltinPlaybackTest, MainsNoiseRidesOnTheCodesUntilSwitchedOff) {
  devsim::Options options;
  options.speed = 4;
  auto& simulator = Connect(options);
  ASSERT_EQ(IsDACFileLoaded(), 0) << "codes are compared uncorrected";

  // A calibration record with steps, a triangle and an ST plateau; first without noise.
  Load(CAL20110, CTSCSE_Noise_None);
  const std::vector<Frame> clean = PredictedStoredFrames();
  Load(CAL20110, CTSCSE_Noise_50HZ);
  const uint64_t firstNoise = g_nNoiseCurrent;  // no output runs: nothing moves it now
  const double codesPerMicrovolt = kCodesPerRange / g_fVoltageRange / 1000.0;

  RHEOEnableLoop(true);
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(3000, seconds(30)));
  const uint64_t playedWhenSwitched = simulator.SamplesPlayed();
  RHEOEnableNoise(false);
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(playedWhenSwitched + 3000, seconds(30)));
  RHEOStopOutput();
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(simulator.StartCommands()[0].reload, 59615) << "1000 samples per second";

  const std::vector<Frame> played = simulator.PlayedFrames();
  ASSERT_GE(played.size(), playedWhenSwitched + 3000);
  // From the switch on, every frame is the noise-free one.
  size_t switched = played.size();
  while (switched > 0 && played[switched - 1] == clean[(switched - 1) % clean.size()]) --switched;
  EXPECT_GE(switched + 1, playedWhenSwitched) << "noise was gone before it was switched off";
  // Frames prepared before the call (already sent or queued in the device) keep their noise.
  EXPECT_LE(switched, playedWhenSwitched + 5 * 250) << "noise stayed on";

  // Before it, each channel's code is the noise-free code plus the 50 Hz table's value of that
  // frame, to within the truncation to a whole code.
  const int32_t* mains = g_Database_CTSCSE_Noise[CTSCSE_Noise_50HZ];
  for (size_t i = 0; i < switched; ++i) {
    const double shift = mains[(firstNoise + i) % kCTSCSENoiseSamples] * codesPerMicrovolt;
    for (int c = 0; c < 8; ++c)
      ASSERT_LT(std::fabs(played[i][c] - clean[i % clean.size()][c] - shift), 1.0)
          << "slot " << i << " channel " << c;
  }
}

}  // namespace
