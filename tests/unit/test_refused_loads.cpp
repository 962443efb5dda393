// A file a loader refuses leaves the earlier waveform as it was, for every loader: the same
// damaged, missing or misplaced inputs through each one's export, the reason each gives (its
// kind and its text), and the earlier waveform seen through the exports (its description and its
// values), so the table holds however the load path inside the library is arranged.
#include <gtest/gtest.h>
#include <rheo/describe.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// LoadEarlier loads this level and ExpectStill demands it back from each sample, so both must use
// the one constant.
constexpr double kEarlierMv = 1.5;

// One row of the table. The load takes the fixture's folder because its paths exist only at run
// time. The code must match exactly, while the reason need only occur somewhere in the message, so
// the wording around it may change.
struct RefusedLoad {
  const char* what;
  std::function<ECG_HEADER*(const TempDir&)> load;
  RHEOErrorCode code;
  const char* reason;  // part of RHEOGetLastError's text
};

// Global because the callback has no context argument to carry a destination. Values are appended,
// so it must be cleared before each read.
std::vector<double> g_leadI;
void CollectLeadI(double, double* values, bool last) {
  // The call with last set is left out, otherwise the count would be one more than the waveform's
  // samples.
  if (!last) g_leadI.push_back(values[0]);
}

// The waveform each refused load must leave: one second of 1.5 mV.
RHEO_WAVEFORM_DESCRIPTION LoadEarlier() {
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning a description cannot do.
  EXPECT_TRUE(LoadWaveformFixedVoltage(kEarlierMv));
  RHEO_WAVEFORM_DESCRIPTION earlier{};
  EXPECT_TRUE(RHEODescribeWaveform(&earlier));
  EXPECT_EQ(earlier.type, WT_CALIBRATION);
  // With no samples, the value loop in ExpectStill would pass without comparing anything.
  EXPECT_GT(earlier.samples, 0u);
  return earlier;
}

// Compares the description first, then the values, since a waveform of equal shape could hold
// other data. A failed ASSERT leaves only this helper, so the caller goes on to its next row.
void ExpectStill(const RHEO_WAVEFORM_DESCRIPTION& earlier) {
  RHEO_WAVEFORM_DESCRIPTION now{};
  ASSERT_TRUE(RHEODescribeWaveform(&now));
  EXPECT_EQ(now.type, earlier.type);
  EXPECT_EQ(now.sampleRate, earlier.sampleRate);
  EXPECT_EQ(now.samples, earlier.samples);
  EXPECT_EQ(now.signals, earlier.signals);
  g_leadI.clear();
  // The read spans the whole one-second waveform, which is why the number collected can be held to
  // earlier.samples.
  ASSERT_TRUE(RHEOGetWaveformSignal(0, 1, CollectLeadI));
  ASSERT_EQ(g_leadI.size(), earlier.samples);
  for (double value : g_leadI) ASSERT_DOUBLE_EQ(value, kEarlierMv);
}

class RefusedLoadTest : public ::testing::Test {
 protected:
  // Each stream is a temporary, closed at the end of its statement, so the contents are on file
  // before a loader opens them. The none.* and nonoise.hea names used by the table are
  // deliberately not created here.
  void SetUp() override {
    std::ofstream(m_dir.File("junk.hea")) << "not a header at all\n";
    std::ofstream(m_dir.File("junk.edf"), std::ios::binary) << "0       not an EDF header";
    std::ofstream(m_dir.File("junk.dcd"), std::ios::binary) << "";
    std::ofstream(m_dir.File("junk.txt")) << "500\n10\nbegin\n";
    // A header whose one signal file is not there.
    std::ofstream(m_dir.File("nodata.hea")) << "nodata 1 360 100\nnodata.dat 212 200 11 1024 0 0 0 MLII\n";
    // Folders bearing a loader's usual extension: the path exists, so the refusal must be about
    // the file type and not a missing file.
    std::filesystem::create_directory(m_dir.File("folder.hea"));
    std::filesystem::create_directory(m_dir.File("folder.edf"));
  }
  TempDir m_dir{"rheo-refused"};
};

TEST_F(RefusedLoadTest, EveryLoaderKeepsTheEarlierWaveform) {
  const RefusedLoad cases[] = {
      {"WFDB header that is no header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("junk.hea").c_str()); },
       RHEO_ERROR_FORMAT, "junk.hea"},
      {"missing WFDB header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("none.hea").c_str()); },
       RHEO_ERROR_FILE_NOT_FOUND, "not found"},
      {"WFDB header that is a folder",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("folder.hea").c_str()); },
       RHEO_ERROR_FILE_TYPE, "folder.hea"},
      {"WFDB header without its only signal file",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("nodata.hea").c_str()); },
       RHEO_ERROR_FILE_NOT_FOUND, "nodata.dat"},
      {"AHA load of a file of another format",
       [](const TempDir& d) { return RHEOLoadDatabaseAHA(d.File("junk.hea").c_str()); },
       RHEO_ERROR_FORMAT, "junk.hea"},
      {"missing AHA file",
       [](const TempDir& d) { return RHEOLoadDatabaseAHA(d.File("none.ecg").c_str()); },
       RHEO_ERROR_FILE_NOT_FOUND, "not found"},
      {"EDF file that is no EDF",
       [](const TempDir& d) { return LoadDatabaseEDF(d.File("junk.edf").c_str(), WT_EDF_8LEAD); },
       RHEO_ERROR_FORMAT, "junk.edf"},
      {"EDF file that is a folder",
       [](const TempDir& d) { return LoadDatabaseEDF(d.File("folder.edf").c_str(), WT_EDF_8LEAD); },
       RHEO_ERROR_FILE_TYPE, "folder.edf"},
      {"empty CSE image",
       [](const TempDir& d) { return RHEOLoadDatabaseCSE(d.File("junk.dcd").c_str()); },
       RHEO_ERROR_FORMAT, "junk.dcd"},
      {"missing CSE file",
       [](const TempDir& d) { return RHEOLoadDatabaseCSE(d.File("none.dcd").c_str()); },
       RHEO_ERROR_FILE_NOT_FOUND, "not found"},
      {"native text without its start line",
       [](const TempDir& d) { return RHEOLoadDatabaseTarnwell(d.File("junk.txt").c_str()); },
       RHEO_ERROR_FORMAT, "junk.txt"},
      {"noise test of missing records",
       [](const TempDir& d) {
         // Both records are missing. The reason "none" occurs in none.hea but not in nonoise.hea,
         // so it picks out the first.
         return LoadDatabaseNoiseTest(d.File("none.hea").c_str(), d.File("nonoise.hea").c_str(), 6);
       },
       RHEO_ERROR_FILE_NOT_FOUND, "none"},
  };
  for (const RefusedLoad& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded afresh for each row, so a loader that spoils the waveform fails its own row and not
    // those after it.
    const RHEO_WAVEFORM_DESCRIPTION earlier = LoadEarlier();
    ECG_HEADER* header = c.load(m_dir);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(RHEOGetLastErrorCode(), c.code) << RHEOGetLastError();
    EXPECT_NE(std::string(RHEOGetLastError()).find(c.reason), std::string::npos) << RHEOGetLastError();
    // Null when the row passes; releases the header if a load unexpectedly succeeds. The waveform
    // is compared afterwards, so this call must leave it alone too.
    RHEOFreeECGHeader(header);
    ExpectStill(earlier);
  }
}

}  // namespace
