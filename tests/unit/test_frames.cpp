// Frame preparation by waveform mode, lead values and the preview.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <vector>

#include "PlaybackState.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

// The loaded signals, lead mapping and play position are global, so they are reset on both sides
// of each test; none depends on what ran before it.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }

  // Builds the output codes for the play position in g_nSampleCurrent, which a test sets
  // beforehand to look at another sample.
  static std::vector<int> Frame() {
    int frame[kFrameCodes];
    PrepareRawData(frame);
    return std::vector<int>(frame, frame + kFrameCodes);
  }
  // Takes the sample index directly, so the play position doesn't matter. The values are
  // millivolts in the order I, II, III, aVR, aVL, aVF, V1 to V6.
  static std::vector<double> Leads(long long index) {
    double values[kLeadValues];
    PrepareSignalData(index, values);
    return std::vector<double>(values, values + kLeadValues);
  }
};

TEST_F(FrameTest, DirectModeDrivesChestChannelsAgainstTheRightArm) {
  LoadConstantSignals(WT_CSE, 1000, 4, 1.0);
  EXPECT_EQ(Frame(), (std::vector<int>{2448, 2448, 2443, 2443, 2443, 2443, 2443, 2443}));
  g_nSampleCurrent = 4;
  EXPECT_EQ(Frame(), std::vector<int>(8, 0)) << "past the end of the data";
}

TEST_F(FrameTest, ChestChannelsRunInReverse) {
  // Signals I, II, V1..V6 = 0, 0, 0.5..3 mV: channel k carries V(9 - k), signal 9 - k.
  std::vector<std::vector<double>> signals(8, std::vector<double>(1, 0.0));
  for (int j = 2; j < 8; ++j) signals[j][0] = (j - 1) * 0.5;
  LoadSignals(WT_CALIBRATION, 1000, signals);
  // Worked by hand: V6 = 3 mV gives 3 x 0.5927 = 1.7782 mV at the DAC, 2048 + 1.7782 / 5 x 2000
  // = 2759.3, so code 2759; V5 2.5 mV -> 2640.7; V4 2 mV -> 2522.2; V3 1.5 mV -> 2403.6;
  // V2 1 mV -> 2285.1; V1 0.5 mV -> 2166.5.
  EXPECT_EQ(Frame(), (std::vector<int>{2048, 2048, 2759, 2640, 2522, 2403, 2285, 2166}));
}

TEST_F(FrameTest, MappingModeWithOnlyLeadTwoMapped) {
  LoadSignals(WT_MIT, 360, {{3.0}, {1.5}});
  g_ECGMappingLead[LEAD_II] = 1;
  const std::vector<int> frame = Frame();
  EXPECT_EQ(frame[0], 2048);
  EXPECT_EQ(frame[1], 2648);
  // The terminal alone: 1.5 mV / 3 = 0.5 mV, x 0.5927 = 0.2964 mV, 2048 + 118.5 -> 2166.
  for (int k = 2; k < 8; ++k) EXPECT_EQ(frame[k], 2166) << k;
  const std::vector<double> leads = Leads(0);
  EXPECT_DOUBLE_EQ(leads[0], 0.0);
  EXPECT_DOUBLE_EQ(leads[1], 1.5);
  for (int v = 6; v < 12; ++v) EXPECT_DOUBLE_EQ(leads[v], 0.0);
}

TEST_F(FrameTest, MappingToAMissingSignalCountsAsUnmapped) {
  LoadSignals(WT_MIT, 360, {{1.0}});
  g_ECGMappingLead[LEAD_I] = 0;
  g_ECGMappingLead[LEAD_V1] = 5;  // no such signal
  // V1 carries the terminal alone: (I + II) / 3 = 1/3 mV, x 0.5927 = 0.19758 mV at the DAC,
  // 2048 + 0.19758 / 5 x 2000 = 2127.03, code 2127.
  EXPECT_EQ(Frame()[7], 2127);
}

TEST_F(FrameTest, LimbLeadsDerivedFromIAndII) {
  std::vector<std::vector<double>> signals(8, std::vector<double>(1, 0.0));
  signals[0][0] = 1.0;
  signals[1][0] = 2.0;
  signals[7][0] = 0.7;
  LoadSignals(WT_CSE, 500, signals);
  const std::vector<double> leads = Leads(0);
  // III = II - I = 1, aVR = -(I + II) / 2 = -1.5, aVL = I - II / 2 = 0 and aVF = II - I / 2 = 1.5.
  const double expected[12] = {1.0, 2.0, 1.0, -1.5, 0.0, 1.5, 0, 0, 0, 0, 0, 0.7};
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(leads[i], expected[i]) << i;
  EXPECT_EQ(Leads(1), std::vector<double>(12, 0.0)) << "past the end";
  EXPECT_EQ(Leads(-1), std::vector<double>(12, 0.0));
}

TEST_F(FrameTest, SixLeadEdfNeverPlaysV5AndV6) {
  LoadConstantSignals(WT_EDF_6LEAD, 500, 2, 2.0);
  for (int lead = 0; lead < 8; ++lead) g_ECGMappingLead[lead] = lead;
  const std::vector<int> frame = Frame();
  // Worked by hand: the terminal (I + II) / 3 = 4/3 mV. V6 and V5 carry it alone: 1.3333 / 1.665
  // = 0.80080 mV at the DAC, 2048 + 0.80080 / 5 x 2000 = 2368.3, code 2368. V4 adds its 2 mV:
  // 3.3333 / 1.665 = 2.00200 mV, 2048 + 800.8 = 2848.8, code 2848.
  EXPECT_EQ(frame[2], 2368) << "V6";
  EXPECT_EQ(frame[3], 2368) << "V5";
  EXPECT_EQ(frame[4], 2848) << "V4";
  const std::vector<double> leads = Leads(0);
  EXPECT_DOUBLE_EQ(leads[9], 2.0);
  EXPECT_DOUBLE_EQ(leads[10], 0.0);
  EXPECT_DOUBLE_EQ(leads[11], 0.0);
  EXPECT_DOUBLE_EQ(leads[2], 0.0) << "EDF leaves the derived limb leads at 0";
}

// A chest lead beyond the range is taken as recorded, not held: only the sum the output stage
// divides is limited.
TEST_F(FrameTest, EdfChestLeadsBeyondTheRangeAreTakenAsRecorded) {
  // I and II at 0; every chest lead at 7 mV, above the 5 mV range, but inside it once divided.
  LoadSignals(WT_EDF_8LEAD, 500, {{0.0}, {0.0}, {7.0}, {7.0}, {7.0}, {7.0}, {7.0}, {7.0}});
  for (int lead = 0; lead < 8; ++lead) g_ECGMappingLead[lead] = lead;
  const std::vector<int> frame = Frame();
  // 7 / 1.665 = 4.2042 mV at the DAC: 2048 + 4.2042 / 5 x 2000 = 3729.7, code 3729.
  for (int k = 2; k < kFrameCodes; ++k) EXPECT_EQ(frame[k], 3729) << "channel " << k;
}

TEST_F(FrameTest, NativeTextIsInterpolatedAtOneThousandSamplesPerSecond) {
  std::vector<std::vector<double>> signals(8, {0.0, 1.0, 2.0, 4.0});
  LoadSignals(WT_TARNWELL, 500, signals);
  const auto codeOf = [](double mv) { return static_cast<int>(mv / 5 * 2000 + 2048); };
  // At 500 samples/s a sample lasts 2 ms, so 3 ms lies halfway between 1 and 2 mV. At 7 ms the
  // slope from 2 to 4 mV continues for half a sample, to 5 mV; 8 ms is the length of the record
  // and starts it again.
  const struct {
    uint64_t ms;
    double mv;
  } cases[] = {{3, 1.5}, {2, 1.0}, {7, 5.0}, {8, 0.0}, {9, 0.5}};  // 7: last slope; 8: wraps
  for (const auto& c : cases) {
    g_nSampleCurrent = c.ms;
    EXPECT_EQ(Frame()[0], codeOf(c.mv)) << c.ms;
  }
  LoadSignals(WT_TARNWELL, 500, std::vector<std::vector<double>>(8, {1.0}));
  g_nSampleCurrent = 1;
  EXPECT_EQ(Frame()[0], codeOf(1.0)) << "a record of one sample plays as a constant";
}

TEST_F(FrameTest, AhaChestChannelsCarryTheTerminalOnly) {
  LoadSignals(WT_AHA, 250, {{1.0}, {2.0}});
  const std::vector<int> frame = Frame();
  // (1 + 2) / 3 = 1 mV, / 1.665 = 0.6006 mV: 2048 + 240.2, code 2288.
  for (int k = 2; k < 8; ++k) EXPECT_EQ(frame[k], 2288) << k;
  const std::vector<double> leads = Leads(0);
  EXPECT_DOUBLE_EQ(leads[1], 2.0);
  EXPECT_DOUBLE_EQ(leads[2], 0.0);
}

struct PreviewCall {
  double time;
  bool last;
  double leadI;
};
// The callback has no context argument, so the calls are collected in a global, which has to be
// cleared before each use.
std::vector<PreviewCall> g_preview;
void RecordPreview(double time, double* values, bool last) {
  g_preview.push_back({time, last, values[0]});
}

TEST_F(FrameTest, PreviewDeliversEverySampleThenALastCall) {
  std::vector<double> ramp(300);
  for (int i = 0; i < 300; ++i) ramp[i] = i / 100.0;
  LoadSignals(WT_AHA, 250, {ramp, ramp});
  g_preview.clear();
  ASSERT_TRUE(GetWaveformSignal(0, 2, RecordPreview));
  // 300 samples and one closing call. The closing call comes one sample interval after the last
  // sample, at 300 / 250 = 1.2 s, and carries 0 instead of a signal value.
  ASSERT_EQ(g_preview.size(), 301u);
  EXPECT_DOUBLE_EQ(g_preview[299].time, 299 / 250.0);
  EXPECT_DOUBLE_EQ(g_preview[299].leadI, 2.99);
  EXPECT_FALSE(g_preview[299].last);
  EXPECT_DOUBLE_EQ(g_preview[300].time, 1.2);
  EXPECT_TRUE(g_preview[300].last);
  EXPECT_DOUBLE_EQ(g_preview[300].leadI, 0.0);

  // Cleared first, so that an empty list at the end proves that neither refused request reached
  // the callback.
  g_preview.clear();
  EXPECT_FALSE(GetWaveformSignal(0, 2, nullptr));
  ResetPlaybackState();
  EXPECT_FALSE(GetWaveformSignal(0, 2, RecordPreview)) << "nothing loaded";
  EXPECT_TRUE(g_preview.empty());
}

}  // namespace
