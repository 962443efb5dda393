// Generated waveforms: their values at chosen samples, what they load, and the exports'
// argument normalisation.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include "PlaybackState.h"
#include "playback/Generators.h"
#include "playback/WaveformState.h"

namespace {

// The generators write the global playback state, so it is reset around each test and no waveform
// carries over.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }
};

TEST_F(GeneratorTest, PeriodicValuesAtChosenSamples) {
  struct Sample {
    int index;
    double mv;
  };
  // Lambdas without captures convert to plain function pointers, which lets one table hold loaders
  // with different parameters. The amplitude is peak to peak: 2 gives values from -1 to 1. At 1 Hz
  // a period is 1000 samples, and a pulse of 100 includes sample 100 and falls at 101.
  const struct {
    const char* name;
    bool (*load)();
    std::vector<Sample> samples;
  } cases[] = {
      {"sine", [] { return LoadWaveform(WAVEFORM_SINE, 1, 2); }, {{0, 0}, {250, 1}, {750, -1}}},
      {"triangle", [] { return LoadWaveform(WAVEFORM_TRIANGLE, 1, 2); },
       {{250, 1}, {500, 0}, {750, -1}, {1000, 0}}},
      {"square", [] { return LoadWaveform(WAVEFORM_SQUARE, 1, 2); }, {{500, 1}, {501, -1}}},
      {"rectangle pulse", [] { return LoadWaveformRectanglePulse(100, 1, 2); },
       {{0, 1}, {100, 1}, {101, -1}, {999, -1}, {1000, 1}}},
      {"triangle pulse", [] { return LoadWaveformTrianglePulse(100, 1, 2); },
       {{0, -1}, {25, 0}, {50, 1}, {100, -1}, {101, -1}, {600, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.load());
    EXPECT_EQ(g_nSampleRate, 1000);
    // The count is 2 although samples up to 1000 are asked for below: the values are calculated
    // from the index, not read from a buffer.
    EXPECT_EQ(g_nSampleCount, 2u);
    for (const Sample& s : c.samples)
      for (int signal : {0, 7}) EXPECT_NEAR(CalculatePeriodicalVoltage(s.index, signal), s.mv, 1e-9) << s.index;
  }
}

TEST_F(GeneratorTest, EightAmplitudesOneTypeEach) {
  const double amplitudes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(LoadWaveformEx(WAVEFORM_SQUARE, 1, amplitudes));
  EXPECT_EQ(g_WaveformType, WT_SQUARE);
  // Each signal has its own amplitude, and the square starts at its upper half: signal 7 with
  // amplitude 8 gives 4.
  for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(CalculatePeriodicalVoltage(0, j), (j + 1) / 2.0);
}

TEST_F(GeneratorTest, StoredCalibrationSignals) {
  ASSERT_TRUE(LoadWaveformCalibrationMode(1, 1));
  EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
  EXPECT_EQ(g_nSampleRate, 360);
  EXPECT_EQ(g_nSampleCount, 3600u);
  // A period is 360 samples, low up to 180 and high from 181. Sample 3599 is number 359 of the
  // tenth period, so it is high.
  const struct {
    int index;
    double mv;
  } square[] = {{0, 0}, {180, 0}, {181, 1}, {359, 1}, {360, 0}, {3599, 1}};
  for (const auto& s : square)
    for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(g_pECGData[j][s.index], s.mv) << s.index;

  ASSERT_TRUE(LoadWaveformAutoCalibrationMode());
  EXPECT_EQ(g_nSampleRate, 1000);
  ASSERT_EQ(g_nSampleCount, 45000u);
  // Each level lasts 5000 samples, or 5 s, so 45000 samples hold nine levels. The indices sit at
  // the edges, where a shift by one sample would show.
  const struct {
    int index;
    double mv;
  } steps[] = {{4999, 0}, {5000, 0.2}, {10000, 1}, {20000, 5}, {25000, -0.2}, {44999, -5}};
  for (const auto& s : steps)
    for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(g_pECGData[j][s.index], s.mv) << s.index;

  ASSERT_TRUE(LoadWaveformFixedVoltage(-1.5));
  ASSERT_EQ(g_nSampleCount, 1000u);
  EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
  EXPECT_DOUBLE_EQ(g_pECGData[7][999], -1.5);
}

// The sine's type and its frequency of 5 must survive each refusal, so a loader has to check its
// arguments before it changes the state.
TEST_F(GeneratorTest, RefusedLoadsLeaveTheWaveform) {
  ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 5, 1));
  EXPECT_FALSE(LoadWaveform(static_cast<WAVEFORM_TYPE>(3), 5, 1));
  EXPECT_FALSE(LoadWaveform(WAVEFORM_SQUARE, 0, 1)) << "no period";
  EXPECT_FALSE(LoadWaveformCalibrationMode(0, 1));
  EXPECT_FALSE(LoadWaveformRectanglePulse(10, 0, 1));
  EXPECT_EQ(g_WaveformType, WT_SINE);
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 5);
}

TEST_F(GeneratorTest, ExportsNormaliseTheirArguments) {
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 150, -12));
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 100);
  EXPECT_DOUBLE_EQ(g_fPeriodAmplitude[3], -10);
  double amplitudes[8] = {11, -11, 1, 2, 3, 4, 5, 20};
  // The limits are also written back into the caller's array: 11 becomes 10, -11 becomes -10 and
  // 20 becomes 10. The frequency keeps two decimals, 1.234 giving 1.23.
  ASSERT_TRUE(RHEOLoadWaveformEx(WAVEFORM_TRIANGLE, 1.234, amplitudes));
  const double held[8] = {10, -10, 1, 2, 3, 4, 5, 10};
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(amplitudes[i], held[i]);
    EXPECT_DOUBLE_EQ(g_fPeriodAmplitude[i], held[i]);
  }
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 1.23);
  EXPECT_FALSE(RHEOLoadWaveform(static_cast<WAVEFORM_TYPE>(3), 1, 1));
}

}  // namespace
