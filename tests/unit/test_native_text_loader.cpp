// Records in the library's own text format: the three header lines, the label lines and how other
// lines are classified, the sample units and bounds, and what a refused file leaves behind.
#include <gtest/gtest.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "loaders/NativeTextLoader.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace {

// Each test starts and ends with reset playback state, because the loader reports through globals
// as well as through the header it returns.
class NativeTextLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }

  // Binary mode keeps every CR and LF as given, since line ends are part of what is tested. The
  // temporary stream closes at the end of its statement, so the file is complete before the loader
  // opens it.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = m_dir.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A waveform that a refused file must leave as it is.
  static std::vector<double> Buffer(int j) {
    // Copies exactly g_nSampleCount samples, so comparing the result with a vector checks the
    // length as well as the values.
    return std::vector<double>(g_pECGData[j], g_pECGData[j] + g_nSampleCount);
  }

  TempDir m_dir{"rheo-native"};
};

TEST_F(NativeTextLoaderTest, HeaderLines) {
  const struct {
    const char* what;
    const char* text;
    int rate;
    int count;  // -1: refused
  } cases[] = {
      {"upper-case start", "500\n2500\nSTART\n", 500, 2500},
      {"rate truncated, CR LF, start with blanks", "499.9\r\n10\r\n  start \t\r\n", 499, 10},
      {"blank lines between the header lines", "\n \n500\r\r\t\n10\n\n\tStart\n", 500, 10},
      {"text after the numbers", "500 Hz\n7 samples\nstart", 500, 7},
      {"only the two number lines", "360\n5\n", 360, 5},
      {"only the rate", "360", 360, 0},
      {"empty file", "", 0, 0},
      {"third line not start", "500\n10\nbegin\n", 0, -1},
      {"start followed by more", "500\n10\nstart now\n", 0, -1},
      {"a negative count", "500\n-1\nstart\n", 0, -1},
      {"a negative rate", "-500\n10\nstart\n", 0, -1},
      {"a count beyond an int", "500\n3000000000\nstart\n", 0, -1},
      {"a huge count", "500\n1e300\nstart\n", 0, -1},
      {"a rate beyond an int", "5e9\n10\nstart\n", 0, -1},
      {"a rate that is no number", "nan\n10\nstart\n", 0, -1},
      {"an infinite count", "500\ninf\nstart\n", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case: a refused file must leave this waveform untouched, and an
    // accepted one must replace it.
    LoadEarlierWaveform();
    ECG_HEADER* header = LoadDatabaseTarnwell(Write("rec.txt", c.text).c_str());
    if (c.count < 0) {
      EXPECT_EQ(header, nullptr);
      ExpectEarlierWaveform();
      continue;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->SamplingFrequency, c.rate);
    EXPECT_EQ(header->NumberOfSamples, c.count);
    EXPECT_EQ(g_WaveformType, WT_TARNWELL);
    EXPECT_EQ(g_nSampleRate, c.rate);
    EXPECT_EQ(g_nSampleCount, static_cast<uint64_t>(c.count));
    ASSERT_EQ(g_iECGSignalNumber, 8);
    // No case here has a label line, so all eight buffers must hold zeros for the full count. A
    // count of 0 leaves nothing to compare.
    for (int j = 0; j < 8 && c.count > 0; ++j)
      EXPECT_EQ(Buffer(j), std::vector<double>(c.count, 0.0)) << j;
    RHEOFreeECGHeader(header);
  }
}

// Sample lines are in microvolts and the buffers in millivolts: 1000 under "Lead I" becomes 1.0. A
// label restarts its lead at sample 0, and a line that is neither blank nor a label takes one
// sample slot, as 0 if it does not start with a number.
TEST_F(NativeTextLoaderTest, SectionsLabelsAndSamples) {
  const std::string text =
      "250\n4\nstart\n"
      "123\n456\n789\n"                      // before any label: no lead
      "Lead I\n1000\n-250\n"
      "V2\n+12.5\n.5\n3\n4\n5\n"             // the fifth sample is beyond the count
      "V3\r\n1\r\n"                          // fewer samples than the count
      "LEAD II\n5\n6\n"
      "lead ii\n"                            // starts Lead II again at sample 0
      "8 uV\nabc\n\n   \n V2\n9\n"           // " V2" is no label but a sample 0
      "V1 \t\r1V2\r"                         // trailing blanks still match
      "V4" + std::string(300, ' ') + "x\n"   // cut to 255 characters: a label
      "2000" + std::string(300, ' ') + "junk\n5e2\n"
      "v6\n";                                // a section without samples
  ECG_HEADER* header = RHEOLoadDatabaseTarnwell(Write("record.v2.txt", text).c_str());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(g_WaveformType, WT_TARNWELL);
  EXPECT_EQ(g_nSampleRate, 250);
  // Lead II shows the restart: "8 uV" replaces 5, "abc" replaces 6 with 0, the two blank lines
  // take no slot, " V2" gives 0 and 9 lands in the fourth slot. In V4, the junk past the cut is
  // dropped with its line, so 5e2 is the second sample.
  const std::vector<std::vector<double>> expected = {
      {1.0, -0.25, 0.0, 0.0},          // I
      {0.008, 0.0, 0.0, 0.009},        // II
      {0.001, 0.0, 0.0, 0.0},          // V1
      {0.0125, 0.0005, 0.003, 0.004},  // V2
      {0.001, 0.0, 0.0, 0.0},          // V3
      {2.0, 0.5, 0.0, 0.0},            // V4
      {0.0, 0.0, 0.0, 0.0},            // V5: no section
      {0.0, 0.0, 0.0, 0.0},            // V6
  };
  ASSERT_EQ(g_nSampleCount, 4u);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(g_pECGData[j][i], expected[j][i]) << "buffer " << j << " sample " << i;

  // Only the last extension is removed from the file name, so "record.v2.txt" gives "record.v2".
  ExpectAllChannelHeader(header, "record.v2", 250, 4);
  RHEOFreeECGHeader(header);
}

// A name of up to 15 characters is kept; one of 16 gives an empty name, not a shortened one, and
// the record still loads.
TEST_F(NativeTextLoaderTest, RecordNames) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {{"rec.txt", "rec"},
               {"noextension", "noextension"},
               {"abcdefghijklmno.txt", "abcdefghijklmno"},
               {"abcdefghijklmnop.txt", ""}};
  for (const auto& c : cases) {
    ECG_HEADER* header = LoadDatabaseTarnwell(Write(c.file, "500\n1\nstart\n").c_str());
    ASSERT_NE(header, nullptr) << c.file;
    EXPECT_STREQ(header->RecordName, c.name) << c.file;
    RHEOFreeECGHeader(header);
  }
}

TEST_F(NativeTextLoaderTest, UnreadableFilesLeaveTheEarlierWaveform) {
  // The second path is a directory: it exists but cannot be read as a record.
  for (const std::string& path : {m_dir.File("missing.txt"), m_dir.Path()}) {
    SCOPED_TRACE(path);
    LoadEarlierWaveform();
    EXPECT_EQ(RHEOLoadDatabaseTarnwell(path.c_str()), nullptr);
    ExpectEarlierWaveform();
  }
  LoadEarlierWaveform();
  EXPECT_EQ(RHEOLoadDatabaseTarnwell(nullptr), nullptr);
  ExpectEarlierWaveform();
}

TEST_F(NativeTextLoaderTest, CountBeyondTheMachinesMemoryIsRefused) {
  const uint64_t memory =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // One more sample than fits: each takes a double in all eight buffers, 64 bytes, so 16 GiB gives
  // 268435456 + 1.
  const uint64_t count = memory / (8 * sizeof(double)) + 1;
  // From about 128 GiB of memory the count no longer fits an int, and the file would be refused
  // for that reason instead of for its size.
  if (count > static_cast<uint64_t>(INT_MAX)) GTEST_SKIP() << "this machine holds any int count";
  LoadEarlierWaveform();
  const std::string text = "500\n" + std::to_string(count) + "\nstart\n";
  EXPECT_EQ(LoadDatabaseTarnwell(Write("huge.txt", text).c_str()), nullptr);
  ExpectEarlierWaveform();
}

}  // namespace
