// Loading a built-in record: the buffers hold its stored cycle ten times as WT_CSE at 1000
// samples/s, the noise buffer and flag follow the chosen table, the host gets an eight-lead
// header, and out-of-range choices change nothing.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PlaybackState.h"
#include "builtin/CTSCSE.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

// Loads built-in records through the public call and compares the playback globals, value by
// value, with the tables they come from. Load keeps the returned header in the fixture, while the
// samples and noise go to global buffers that the tests read directly. Each Load frees the header
// of the one before, so a pointer kept from an earlier call must not be used afterwards. The
// buffers have to survive that release, which the refusal test relies on.
class BuiltinLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override {
    RHEOFreeECGHeader(m_header);
    ResetPlaybackState();
    // Cleared separately so that noise from one test cannot show up in the next.
    memset(g_NoiseData, 0, sizeof g_NoiseData);
  }
  ECG_HEADER* Load(int record, int noise) {
    RHEOFreeECGHeader(m_header);
    // Plain integers are cast to the enums so that tests can also pass values outside them. A
    // refused load stores null here, and that null goes to RHEOFreeECGHeader on the next call or
    // in TearDown.
    m_header = RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(record),
                                       static_cast<CTSCSE_Noise>(noise));
    return m_header;
  }
  ECG_HEADER* m_header = nullptr;
};

// Buffers k = the stored lead k ten times over.
void ExpectStoredCycleTenTimes(int record) {
  const int n = g_Database_CTSCSE_SampleCount[record];
  ASSERT_EQ(g_iECGSignalNumber, 8);
  ASSERT_EQ(g_nSampleCount, 10u * n);
  for (int lead = 0; lead < 8; ++lead) {
    // The leads of a record lie one after another, each n values long: with n = 1000, lead 3
    // starts at value 3000. The index i % n then starts the stored cycle again after every n
    // samples.
    const double* stored = g_Database_CTSCSE[record] + static_cast<size_t>(lead) * n;
    for (uint64_t i = 0; i < g_nSampleCount; ++i)
      ASSERT_EQ(g_pECGData[lead][i], stored[i % n]) << "lead " << lead << " sample " << i;
  }
}

TEST_F(BuiltinLoaderTest, LoadsTheRecordTenTimesWithItsNoise) {
  // The expected length is ten stored cycles: ANE20001 has 1500 samples per lead, hence 15000, and
  // MA1_001 has 940, hence 9400.
  const struct {
    int record, noise;
    const char* name;
    int samplesPerLead;
  } cases[] = {
      {CAL20000, CTSCSE_Noise_None, "CAL20000", 10000},
      {ANE20001, CTSCSE_Noise_None, "ANE20001", 15000},
      {MA1_125, CTSCSE_Noise_50HZ, "MA1_125", 8000},
      {MA1_001, CTSCSE_Noise_HF_50, "MA1_001", 9400},
  };
  static const char* const kLabels[] = {"ECG 1",  "ECG 2",  "ECG V1", "ECG V2",
                                        "ECG V3", "ECG V4", "ECG V5", "ECG V6"};
  static const ECG_Lead kLeads[] = {LEAD_I,  LEAD_II, LEAD_V1, LEAD_V2,
                                    LEAD_V3, LEAD_V4, LEAD_V5, LEAD_V6};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ECG_HEADER* header = Load(c.record, c.noise);
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, c.name);
    EXPECT_EQ(header->NumberOfSignals, 8);
    EXPECT_EQ(header->SamplingFrequency, 1000);
    EXPECT_EQ(header->NumberOfSamples, c.samplesPerLead);
    for (int k = 0; k < 8; ++k) {
      EXPECT_STREQ(header->Leads[k].Label, kLabels[k]);
      EXPECT_EQ(header->Leads[k].Mapping, kLeads[k]);
    }
    EXPECT_EQ(g_WaveformType, WT_CSE);
    EXPECT_EQ(g_nSampleRate, 1000);
    EXPECT_EQ(g_nSampleCount, static_cast<uint64_t>(c.samplesPerLead));
    ExpectStoredCycleTenTimes(c.record);
    EXPECT_TRUE(ValidateECGData());

    const bool noisy = c.noise != CTSCSE_Noise_None;
    EXPECT_EQ(g_NoiseOn.load(), noisy ? 1 : 0);
    for (int i = 0; i < kNoiseSamples; ++i)
      ASSERT_EQ(g_NoiseData[i], noisy ? g_Database_CTSCSE_Noise[c.noise][i] : 0) << "noise " << i;
  }
}

// The calibration signal is the same on I, II and the chest leads: III is flat, aVR inverted,
// aVL and aVF half of it.
TEST_F(BuiltinLoaderTest, CalibrationRecordGivesTheDerivedLimbLeads) {
  ASSERT_NE(Load(CAL20000, CTSCSE_Noise_None), nullptr);
  double lowest = 0.0, highest = 0.0;
  for (uint64_t i = 0; i < g_nSampleCount; ++i) {
    double values[12];
    PrepareSignalData(static_cast<long long>(i), values);
    const double s = values[0];
    ASSERT_EQ(values[1], s) << i;
    ASSERT_EQ(values[2], 0.0) << "III at " << i;
    ASSERT_EQ(values[3], -s) << "aVR at " << i;
    ASSERT_EQ(values[4], s / 2) << "aVL at " << i;
    ASSERT_EQ(values[5], s / 2) << "aVF at " << i;
    for (int v = 6; v < 12; ++v) ASSERT_EQ(values[v], s) << "V" << v - 5 << " at " << i;
    lowest = std::min(lowest, s);
    highest = std::max(highest, s);
  }
  EXPECT_GE(lowest, -2.0);
  EXPECT_EQ(highest, 2.0);
}

TEST_F(BuiltinLoaderTest, WanderWithNoiseLoadsTablesTwoAndSixAdded) {
  ASSERT_NE(Load(MA1_090, CTSCSE_Noise_BL_HF), nullptr);
  EXPECT_STREQ(m_header->RecordName, "MA1_090");
  EXPECT_EQ(g_NoiseOn.load(), 1);
  for (int i = 0; i < kNoiseSamples; ++i)
    ASSERT_EQ(g_NoiseData[i], g_Database_CTSCSE_Noise[CTSCSE_Noise_BL][i] +
                                  g_Database_CTSCSE_Noise[CTSCSE_Noise_HF_15][i])
        << i;
}

// The noise position runs on across loads; a load without noise clears buffer and flag.
TEST_F(BuiltinLoaderTest, NoisePositionIsKeptAndNoNoiseClearsTheBuffer) {
  ASSERT_NE(Load(MA1_002, CTSCSE_Noise_60HZ), nullptr);
  // A value other than zero, so that a load which restarted the position would be noticed. The two
  // loads that follow cover both paths, with and without noise.
  g_nNoiseCurrent = 1234;
  ASSERT_NE(Load(MA1_003, CTSCSE_Noise_BL), nullptr);
  EXPECT_EQ(g_nNoiseCurrent, 1234u);
  ASSERT_NE(Load(MA1_003, CTSCSE_Noise_None), nullptr);
  EXPECT_EQ(g_nNoiseCurrent, 1234u);
  EXPECT_EQ(g_NoiseOn.load(), 0);
  for (int i = 0; i < kNoiseSamples; ++i) ASSERT_EQ(g_NoiseData[i], 0) << i;
}

TEST_F(BuiltinLoaderTest, OutOfRangeChoicesAreRefusedAndChangeNothing) {
  // Gives the refusals something to preserve: a record with noise switched on, so a partly applied
  // choice would show in the samples, the noise table or the flag.
  ASSERT_NE(Load(ANE20002, CTSCSE_Noise_HF_10), nullptr);
  // Record 119 is one past the last index, 118. The first four pairs have one bad choice beside a
  // valid one, so each check has to work alone; the last pair has both wrong.
  const struct {
    int record, noise;
  } refused[] = {{119, CTSCSE_Noise_None},
                 {-1, CTSCSE_Noise_None},
                 {ANE20000, 15},
                 {ANE20000, -1},
                 {1000, 1000}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.record) + " / " + std::to_string(c.noise));
    // The wrapper has already freed the earlier header, yet the samples and noise must still match
    // ANE20002.
    EXPECT_EQ(Load(c.record, c.noise), nullptr);
    EXPECT_EQ(g_WaveformType, WT_CSE);
    EXPECT_EQ(g_NoiseOn.load(), 1);
    ExpectStoredCycleTenTimes(ANE20002);
    for (int i = 0; i < kNoiseSamples; ++i)
      ASSERT_EQ(g_NoiseData[i], g_Database_CTSCSE_Noise[CTSCSE_Noise_HF_10][i]) << i;
  }
}

}  // namespace
