// A file a loader refuses leaves the earlier waveform as it was, for every loader: the same
// damaged or missing inputs through each one's export, and the reason each gives.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <fstream>
#include <functional>
#include <string>

#include "PlaybackState.h"
#include "TempDir.h"

namespace {

struct RefusedLoad {
  const char* what;
  std::function<ECG_HEADER*(const TempDir&)> load;
  const char* reason;  // part of RHEOGetLastError's text
};

class RefusedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlaybackState();
    std::ofstream(m_dir.File("junk.hea")) << "not a header at all\n";
    std::ofstream(m_dir.File("junk.edf"), std::ios::binary) << "0       not an EDF header";
    std::ofstream(m_dir.File("junk.dcd"), std::ios::binary) << "";
    std::ofstream(m_dir.File("junk.txt")) << "500\n10\nbegin\n";
  }
  void TearDown() override { ResetPlaybackState(); }
  TempDir m_dir{"rheo-refused"};
};

TEST_F(RefusedLoadTest, EveryLoaderKeepsTheEarlierWaveform) {
  const RefusedLoad cases[] = {
      {"WFDB header that is no header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("junk.hea").c_str()); }, "junk.hea"},
      {"missing WFDB header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("none.hea").c_str()); }, "not found"},
      {"AHA load of a file of another format",
       [](const TempDir& d) { return RHEOLoadDatabaseAHA(d.File("junk.hea").c_str()); }, "junk.hea"},
      {"missing AHA file",
       [](const TempDir& d) { return RHEOLoadDatabaseAHA(d.File("none.ecg").c_str()); }, "not found"},
      {"EDF file that is no EDF",
       [](const TempDir& d) { return LoadDatabaseEDF(d.File("junk.edf").c_str(), WT_EDF_8LEAD); },
       "junk.edf"},
      {"empty CSE image",
       [](const TempDir& d) { return RHEOLoadDatabaseCSE(d.File("junk.dcd").c_str()); }, "junk.dcd"},
      {"missing CSE file",
       [](const TempDir& d) { return RHEOLoadDatabaseCSE(d.File("none.dcd").c_str()); }, "not found"},
      {"native text without its start line",
       [](const TempDir& d) { return RHEOLoadDatabaseTarnwell(d.File("junk.txt").c_str()); },
       "junk.txt"},
      {"noise test of missing records",
       [](const TempDir& d) {
         return LoadDatabaseNoiseTest(d.File("none.hea").c_str(), d.File("nonoise.hea").c_str(), 6);
       },
       "none"},
  };
  for (const RefusedLoad& c : cases) {
    SCOPED_TRACE(c.what);
    LoadEarlierWaveform();
    ECG_HEADER* header = c.load(m_dir);
    EXPECT_EQ(header, nullptr);
    EXPECT_NE(std::string(RHEOGetLastError()).find(c.reason), std::string::npos) << RHEOGetLastError();
    RHEOFreeECGHeader(header);
    ExpectEarlierWaveform();
  }
}

}  // namespace
