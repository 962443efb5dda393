// What the library says the loaded waveform drives and derives, and the inverse of its output
// stage: codes made by the frame encoder itself, turned back into the lead values that went in.
#include <gtest/gtest.h>
#include <rheo/describe.h>
#include <rheo/rheo.h>

#include <string>
#include <vector>

#include "PlaybackState.h"
#include "Recordings.h"
#include "device/DeviceProtocol.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

RHEO_WAVEFORM_DESCRIPTION Describe() {
  RHEO_WAVEFORM_DESCRIPTION d;
  EXPECT_TRUE(RHEODescribeWaveform(&d));
  return d;
}

// Kind of each of the twelve as one letter (A absent, D driven, d derived), and the signals of
// the driven ones, so a row of the table reads as the leads do.
std::string Kinds(const RHEO_WAVEFORM_DESCRIPTION& d) {
  std::string kinds;
  for (const auto& lead : d.leads)
    kinds += lead.kind == RHEO_LEAD_DRIVEN ? 'D' : lead.kind == RHEO_LEAD_DERIVED ? 'd' : 'A';
  return kinds;
}

class DescribeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override {
    g_nDACBit = 0;
    ResetPlaybackState();
  }
};

TEST_F(DescribeTest, NothingLoadedDrivesNothing) {
  const auto d = Describe();
  EXPECT_EQ(d.type, WT_NONE);
  EXPECT_EQ(Kinds(d), "AAAAAAAAAAAA");
  EXPECT_FALSE(RHEODescribeWaveform(nullptr));
}

TEST_F(DescribeTest, GeneratedWaveformDrivesEveryOutput) {
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 10.0, 1.0));
  const auto d = Describe();
  EXPECT_EQ(d.type, WT_SINE);
  EXPECT_TRUE(d.endless);
  EXPECT_EQ(d.samples, 0u);
  EXPECT_EQ(Kinds(d), "DDddddDDDDDD");
  for (const auto& lead : d.leads) EXPECT_TRUE(lead.reported);
  EXPECT_EQ(d.leads[0].signal, -1);
  EXPECT_EQ(d.stage.dacBits, 12);
}

// 100s holds MLII and V5: II and V5 are driven by signals 0 and 1, the limb leads follow from
// II alone, I and the other chest leads carry nothing.
TEST_F(DescribeTest, RecordDrivesTheLeadsItsLabelsName) {
  const std::string path = std::string(RHEO_DATA_DIR) + "/100s.hea";
  RHEO_SKIP_WITHOUT_RECORDING(path);
  ECG_HEADER* header = RHEOLoadMITHeader(path.c_str());
  ASSERT_NE(header, nullptr) << path;
  ASSERT_TRUE(RHEOLoadMITDatabase(header));
  const auto d = Describe();
  EXPECT_EQ(d.type, WT_MIT);
  EXPECT_EQ(d.sampleRate, 360);
  EXPECT_EQ(d.deviceRate, 360);
  EXPECT_FALSE(d.endless);
  EXPECT_EQ(d.samples, static_cast<unsigned long long>(header->NumberOfSamples));
  EXPECT_EQ(Kinds(d), "ADddddAAAADA");
  EXPECT_EQ(d.leads[1].signal, 0);
  EXPECT_EQ(d.leads[10].signal, 1);
  RHEOFreeECGHeader(header);
}

// Buffers of the given type with distinct values per signal, the mapping (where the type has
// one) signal j to output lead j.
void LoadDistinct(WaveformType type, int signals) {
  std::vector<std::vector<double>> values;
  for (int j = 0; j < signals; ++j) values.push_back({0.3 * j - 0.8, 0.3 * j - 0.8});
  LoadSignals(type, 500, values);
  for (int lead = 0; lead < kOutputLeads; ++lead) g_ECGMappingLead[lead] = lead < signals ? lead : -1;
}

struct StageCase {
  const char* what;
  WaveformType type;
  int signals;
  int dacBits;
  bool chestPlayed;  // the chest outputs carry their leads (not the terminal only)
  std::string kinds;
};

// The frame encoder makes the codes; the inverse must give back what was loaded, to within one
// code of the DAC.
TEST_F(DescribeTest, CodesOfTheEncoderComeBackAsTheLeadsLoaded) {
  const StageCase cases[] = {
      {"direct, 12 bits", WT_CALIBRATION, 8, 12, true, "DDddddDDDDDD"},
      {"direct, 16 bits", WT_CALIBRATION, 8, 16, true, "DDddddDDDDDD"},
      {"mapped record", WT_MIT, 8, 12, true, "DDddddDDDDDD"},
      {"EDF of eight leads", WT_EDF_8LEAD, 8, 12, true, "DDddddDDDDDD"},
      {"EDF of six leads", WT_EDF_6LEAD, 8, 16, true, "DDddddDDDDAA"},
      {"AHA", WT_AHA, 2, 12, false, "DDddddAAAAAA"},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlaybackState();
    g_nDACBit = c.dacBits == 16 ? 1 : 0;
    LoadDistinct(c.type, c.signals);
    const auto d = Describe();
    EXPECT_EQ(Kinds(d), c.kinds);
    EXPECT_EQ(d.stage.dacBits, c.dacBits);
    RHEO_OUTPUT_STAGE stage;
    ASSERT_TRUE(RHEOGetOutputStage(c.type, c.dacBits, &stage));
    EXPECT_EQ(stage.chestGain, d.stage.chestGain);

    g_nSampleCurrent = 0;
    int codes[RHEO_OUTPUT_COUNT];
    PrepareRawData(codes);
    double played[RHEO_LEAD_COUNT], loaded[RHEO_LEAD_COUNT];
    RHEOLeadsFromCodes(&stage, codes, played);
    PrepareSignalData(0, loaded);
    // The limb leads of AHA and EDF are not reported, but the device's outputs make them.
    loaded[0] = g_pECGData[0][0];
    loaded[1] = g_pECGData[1][0];
    DeriveLimbLeads(loaded);
    // One code of the chest outputs weighs more in the lead: it is divided by the chest gain.
    const double code = 1.0 / stage.codesPerMv;
    for (int lead = 0; lead < RHEO_LEAD_COUNT; ++lead) {
      const bool chest = lead >= 6;
      if (chest && !c.chestPlayed) {
        EXPECT_EQ(played[lead], 0.0) << lead;
        continue;
      }
      if (d.leads[lead].kind == RHEO_LEAD_ABSENT) continue;
      const double tolerance = chest ? 3 * code / stage.chestGain : 2 * code;
      EXPECT_NEAR(played[lead], loaded[lead], tolerance) << "lead " << lead;
    }
  }
}

TEST_F(DescribeTest, StagesOfUnknownTypesAndWidthsAreRefused) {
  RHEO_OUTPUT_STAGE stage;
  EXPECT_FALSE(RHEOGetOutputStage(WT_NONE, 12, &stage));
  EXPECT_FALSE(RHEOGetOutputStage(999, 12, &stage));
  EXPECT_FALSE(RHEOGetOutputStage(WT_MIT, 14, &stage));
  EXPECT_FALSE(RHEOGetOutputStage(WT_MIT, 12, nullptr));
}

}  // namespace

namespace {

// The names match the headers the loader makes for each record, and end where the tables do.
TEST(BuiltinNames, AreTheLoadedRecordsNamesAndEndWithTheTables) {
  int records = 0;
  for (; const char* name = RHEOGetBuiltinRecordName(records); ++records) {
    ECG_HEADER* header = RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(records),
                                                 CTSCSE_Noise_None);
    ASSERT_NE(header, nullptr) << name;
    EXPECT_STREQ(header->RecordName, name);
    RHEOFreeECGHeader(header);
  }
  EXPECT_EQ(records, 119);
  EXPECT_STREQ(RHEOGetBuiltinRecordName(0), "ANE20000");
  EXPECT_STREQ(RHEOGetBuiltinRecordName(118), "MA1_125");
  EXPECT_EQ(RHEOGetBuiltinRecordName(-1), nullptr);
  EXPECT_STREQ(RHEOGetBuiltinNoiseName(CTSCSE_Noise_50HZ), "50HZ");
  EXPECT_STREQ(RHEOGetBuiltinNoiseName(CTSCSE_Noise_BL_HF), "BL_HF");
  EXPECT_STREQ(RHEOGetBuiltinNoiseName(CTSCSE_Noise_HF_50), "HF_50");
  EXPECT_EQ(RHEOGetBuiltinNoiseName(CTSCSE_Noise_None), nullptr);
  EXPECT_EQ(RHEOGetBuiltinNoiseName(-1), nullptr);
  ResetPlaybackState();
}

}  // namespace
