// Record headers for the host and the lead mapping built from signal labels.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "PlaybackState.h"
#include "playback/LeadMapping.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace {

// Checks how record headers are sized and filled, how a signal label is matched to a lead, and how
// both end up in g_ECGMappingLead. MappingLeadText gives each signal its Mapping,
// UpdateMITMappingLeadIndex turns those into one signal index per lead, and UpdateMappingLead then
// lays a host's choices over them. The mapping tests work on the globals g_pECGHeader and
// g_ECGMappingLead, so their fixture resets the playback state before and after each test.
TEST(RecordHeader, SizeFollowsThePlatformsLong) {
  EXPECT_EQ(CalcECGHeaderSize(8), sizeof(long) == 8 ? 236u : 224u);
  // Each lead entry takes 20 bytes on both platforms: (236 - 76) / 8 and (224 - 64) / 8. Only the
  // fixed part depends on the size of long.
  EXPECT_EQ(CalcECGHeaderSize(0), sizeof(long) == 8 ? 76u : 64u);
}

TEST(RecordHeader, NamesThatDoNotFitLeaveTheFieldEmpty) {
  // The names have 15 and 16 characters, one on each side of the limit. A name over it is not cut
  // short, and the header is still created.
  ECG_HEADER* fits = NewECGHeaderAllChannel(500, 1234, "abcdefghijklmno");
  ECG_HEADER* tooLong = NewECGHeaderAllChannel(500, 1234, "abcdefghijklmnop");
  ASSERT_NE(fits, nullptr);
  ASSERT_NE(tooLong, nullptr);
  EXPECT_STREQ(fits->RecordName, "abcdefghijklmno");
  EXPECT_STREQ(tooLong->RecordName, "");
  EXPECT_EQ(fits->NumberOfSignals, 8);
  EXPECT_EQ(fits->SamplingFrequency, 500);
  EXPECT_EQ(fits->NumberOfSamples, 1234);
  EXPECT_STREQ(fits->Leads[7].Label, "ECG V6");
  EXPECT_EQ(fits->Leads[7].Mapping, LEAD_V6);
  EXPECT_EQ(GetWFDBHeader(fits), nullptr);
  FreeECGHeader(fits);
  FreeECGHeader(tooLong);
  FreeECGHeader(nullptr);

  ECG_HEADER* aha = NewECGHeaderAHA(300, "7001");
  ASSERT_NE(aha, nullptr);
  EXPECT_EQ(aha->NumberOfSignals, 2);
  // The 300 passed in is not the sampling frequency; this header reports 250 regardless.
  EXPECT_EQ(aha->SamplingFrequency, 250);
  EXPECT_STREQ(aha->Leads[1].Label, "ECG 2");
  EXPECT_EQ(aha->Leads[1].Mapping, LEAD_II);
  RHEOFreeECGHeader(aha);
}

TEST(LeadLabels, TheTableAndItsExactMatching) {
  int count = 0;
  const LeadLabel* table = LeadLabels(&count);
  ASSERT_EQ(count, 97);
  std::map<ECG_Lead, int> perLead;
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    // A label listed twice could carry two leads, and the lookup could then return only one of
    // them.
    EXPECT_TRUE(seen.insert(table[i].label).second) << "twice: '" << table[i].label << "'";
    EXPECT_EQ(MappingLeadText(table[i].label), table[i].lead) << table[i].label;
    ++perLead[table[i].lead];
  }
  // The counts add up to the 97 rows, so a label moved from one lead to another fails here even
  // though the total stays the same.
  const std::map<ECG_Lead, int> expected = {{LEAD_I, 25}, {LEAD_II, 24}, {LEAD_V1, 20},
                                            {LEAD_V2, 7},  {LEAD_V3, 5},  {LEAD_V4, 6},
                                            {LEAD_V5, 6},  {LEAD_V6, 4}};
  EXPECT_EQ(perLead, expected);

  // Matching ignores neither case nor spaces: "I " is found but "II  " is not, and "i" is found
  // while "mlii" is not.
  const struct {
    const char* label;
    ECG_Lead lead;
  } cases[] = {
      {"MLII", LEAD_II}, {"V5", LEAD_V5},   {"Lead I", LEAD_NONE}, {"i", LEAD_I},
      {"I", LEAD_I},     {"ECG0", LEAD_II}, {"ECG", LEAD_II},      {"MCL1", LEAD_I},
      {"ML5", LEAD_V5},  {"V", LEAD_V1},    {"I ", LEAD_I},        {"II  ", LEAD_NONE},
      {"mlii", LEAD_NONE}, {"", LEAD_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(MappingLeadText(c.label), c.lead) << "'" << c.label << "'";
  EXPECT_EQ(MappingLeadText(nullptr), LEAD_NONE);
}

class LeadMappingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override {
    // Tests that never map a label leave the pointer null, which free accepts.
    free(g_pECGHeader);
    g_pECGHeader = nullptr;
    ResetPlaybackState();
  }
  // A module header copy whose signals carry the leads of these labels.
  static void MapLabels(std::initializer_list<const char*> labels) {
    free(g_pECGHeader);
    g_pECGHeader = AllocateECGHeader(static_cast<int>(labels.size()));
    int i = 0;
    for (const char* label : labels) {
      strcpy(g_pECGHeader->Leads[i].Label, label);
      g_pECGHeader->Leads[i++].Mapping = MappingLeadText(label);
    }
    // Runs last because the index is derived from the Mapping fields filled in the loop.
    UpdateMITMappingLeadIndex();
  }
  static std::vector<int> Mapping() {
    std::vector<int> mapping;
    for (const auto& lead : g_ECGMappingLead) mapping.push_back(lead.load());
    return mapping;
  }
};

TEST_F(LeadMappingTest, BuiltFromTheLabels) {
  MapLabels({"MLII", "V5"});
  // The position is the lead and the value is the signal index, with -1 for a lead without a
  // signal. MLII is signal 0 and lands in slot 1; V5 is signal 1 and lands in slot 6.
  EXPECT_EQ(Mapping(), (std::vector<int>{-1, 0, -1, -1, -1, -1, 1, -1}));
  MapLabels({"II", "II"});
  EXPECT_EQ(Mapping()[LEAD_II], 0) << "the lower index feeds the output";
  MapLabels({"i", "ii", "iii", "avr", "avl", "avf", "v1", "v2", "v3", "v4", "v5", "v6"});
  // Signals 2 to 5 (iii, avr, avl, avf) have no slot among the eight, so v1 is signal 6.
  EXPECT_EQ(Mapping(), (std::vector<int>{0, 1, 6, 7, 8, 9, 10, 11}));
}

TEST_F(LeadMappingTest, HostRemapsOnlyTheEntriesBothHave) {
  UpdateMappingLead(nullptr);
  ECG_HEADER* host = AllocateECGHeader(1);
  host->Leads[0].Mapping = LEAD_V3;
  UpdateMappingLead(host);  // before any WFDB header: nothing to update
  EXPECT_EQ(Mapping(), std::vector<int>(8, -1));

  MapLabels({"MLII", "V5", "V1"});
  UpdateMappingLead(host);  // one entry only: signals 1 and 2 keep theirs
  // Signal 0 moves from slot 1 (II) to slot 4 (V3), and the slot it left goes back to -1.
  EXPECT_EQ(Mapping(), (std::vector<int>{-1, -1, 2, -1, 0, -1, 1, -1}));
  EXPECT_STREQ(g_pECGHeader->Leads[0].Label, "MLII") << "labels are left alone";
  free(host);
}

}  // namespace
