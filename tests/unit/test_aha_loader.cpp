// AHA database record loading: which layout a path selects, the text rules (separators, blank,
// short and over-long lines), the binary frames, record names, refusals and the preview of a
// loaded record. Every record is written by the test.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "loaders/AhaLoader.h"
#include "playback/LeadMapping.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace {

// Lets a unique_ptr release the header through the library, also when a failed assertion leaves
// the test early.
struct HeaderDeleter {
  void operator()(ECG_HEADER* header) const { FreeECGHeader(header); }
};
using HeaderPtr = std::unique_ptr<ECG_HEADER, HeaderDeleter>;
using Samples = std::vector<std::pair<double, double>>;  // mV of channel 1 and 2

// Copies the first two signals out of the module's buffers so that a whole record compares in one
// step. With a sample count of zero it returns an empty list without touching the buffers.
Samples Loaded() {
  Samples samples;
  for (uint64_t i = 0; i < g_nSampleCount; ++i)
    samples.emplace_back(g_pECGData[0][i], g_pECGData[1][i]);
  return samples;
}

class AhaLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a loader opens it.
    std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
    return m_dir.File(name);
  }
  // A loaded record is two signals at 250/s, "ECG 1" on I and "ECG 2" on II, of the given name.
  static void ExpectAhaHeader(const ECG_HEADER* header, const char* name) {
    // A failed assertion leaves only this helper; the calling test goes on to its next line.
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, name);
    EXPECT_EQ(long{header->NumberOfSignals}, 2);
    EXPECT_EQ(long{header->SamplingFrequency}, 250);
    EXPECT_EQ(static_cast<uint64_t>(header->NumberOfSamples), g_nSampleCount);
    EXPECT_STREQ(header->Leads[0].Label, "ECG 1");
    EXPECT_EQ(header->Leads[0].Mapping, LEAD_I);
    EXPECT_STREQ(header->Leads[1].Label, "ECG 2");
    EXPECT_EQ(header->Leads[1].Mapping, LEAD_II);
    EXPECT_EQ(GetWFDBHeader(header), nullptr);
    EXPECT_EQ(g_WaveformType, WT_AHA);
    EXPECT_EQ(g_nSampleRate, 250);
  }
  TempDir m_dir{"rheo-aha"};
};

// ".txt" in either case selects text even when another extension follows it, as in rec.txt.ecg,
// and ".ecg" is likewise found before ".bak". The record name drops only the last extension.
TEST_F(AhaLoaderTest, ThePathPicksTheLayout) {
  // The same eight bytes: one text line, or one binary frame of '4' '0' and '0' ','.
  const std::string bytes = "400,800\n";
  const Samples asText = {{1.0, 2.0}};
  // Low byte first: '4' '0' is 0x3034 = 12340, which at 400 units per mV is 30.85 mV, and '0' ','
  // is 0x2C30 = 11312, or 28.28 mV. The three bytes left over make no second frame.
  const Samples asBinary = {{0x3034 / 400.0, 0x2C30 / 400.0}};
  const struct {
    const char* file;
    const char* name;
    Samples expected;
  } cases[] = {
      {"REC.TXT", "REC", asText},         {"rec.Txt", "rec", asText},
      {"rec.ecg.bak", "rec.ecg", asBinary}, {"rec.txt.ecg", "rec.txt", asText},
      {"REC.ECG", "REC", asBinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HeaderPtr header(LoadDatabaseAHA(Write(c.file, bytes).c_str()));
    ExpectAhaHeader(header.get(), c.name);
    EXPECT_EQ(Loaded(), c.expected);
  }
}

TEST_F(AhaLoaderTest, TextLines) {
  // The cut leaves 400 and 252 blanks, so the line holds one number and counts as a short line.
  // The part cut off must not count as a line of its own, or the case would expect three samples.
  const std::string overLong = "400" + std::string(300, ' ') + "800";  // only 255 characters seen
  const struct {
    const char* what;
    std::string text;
    // Every line that is not blank adds to the length, but full lines are stored one after
    // another, so the zeros gather at the end. In the short-line case four lines count, 400,400
    // and 800,800 fill samples 0 and 1, and samples 2 and 3 stay zero.
    Samples expected;
  } cases[] = {
      {"comma and blank, or several commas", "400, -400\n400,,,-400\n", {{1, -1}, {1, -1}}},
      {"blank lines do not count", "\n\n400 0\n   \n\t\n-400 0\n\n", {{1, 0}, {-1, 0}}},
      {"CR, CR LF and no end", "400,0\r\n800,0\r1200,0", {{1, 0}, {2, 0}, {3, 0}}},
      {"decimals, signs and the annotation field", "3.5,-7 \"N\"\n+12 8,99\n",
       {{3.5 / 400, -7 / 400.0}, {12 / 400.0, 8 / 400.0}}},
      {"short lines count but store nothing", "400,400\n5\n800,800\n,\n",
       {{1, 1}, {2, 2}, {0, 0}, {0, 0}}},
      {"an over-long line is cut", overLong + "\n400,400\n", {{1, 1}, {0, 0}}},
      {"nothing to read", "\n \r\n", {}},
  };
  // The cases follow each other without a reset, so zeros expected at the end of a record also
  // show that nothing of the previous case is left in the buffer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderPtr header(LoadDatabaseAHA(Write("lines.txt", c.text).c_str()));
    ExpectAhaHeader(header.get(), "lines");
    EXPECT_EQ(Loaded(), c.expected);
  }
}

TEST_F(AhaLoaderTest, BinaryFrames) {
  const struct {
    const char* what;
    // Strings with zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero.
    std::string bytes;
    // A frame is five bytes: two 16-bit samples and one skipped byte. 90 01 is 0x0190 = 400, or 1
    // mV; 00 80 is -32768, or -81.92 mV; 70 FE is -400, or -1 mV. Twelve bytes give 12 / 5 = 2
    // frames with two bytes left over.
    Samples expected;
  } cases[] = {
      {"little-endian signed samples, fifth byte unused",
       std::string("\x90\x01\x00\x80\x7F\x70\xFE\xFF\xFF\x12", 10),
       {{1.0, -81.92}, {-1.0, -0.0025}}},
      {"a trailing partial frame is ignored", std::string("\x90\x01\x90\x01\x00\x20\x03", 7),
       {{1.0, 1.0}}},
      {"twelve bytes are two frames", std::string(12, '\0'), {{0, 0}, {0, 0}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderPtr header(LoadDatabaseAHA(Write("1201.ecg", c.bytes).c_str()));
    ExpectAhaHeader(header.get(), "1201");
    EXPECT_EQ(Loaded(), c.expected);
  }
}

TEST_F(AhaLoaderTest, RecordNames) {
  const struct {
    std::string file;
    const char* name;
  } cases[] = {
      {"a.b.ecg", "a.b"},
      {"abcdefghijklmno.txt", "abcdefghijklmno"},
      {"abcdefghijklmnop.txt", ""},  // 16 characters do not fit
  };
  // A name that is too long comes back empty rather than shortened, and the record still loads.
  for (const auto& c : cases) {
    HeaderPtr header(LoadDatabaseAHA(Write(c.file, "1 2\n").c_str()));
    ExpectAhaHeader(header.get(), c.name);
  }
}

// A path the loader cannot use gives null, and the earlier waveform stays as it was: its type
// (it would otherwise play as two AHA channels), samples, rate and length; the module's WFDB
// header copy and mapping are never touched.
TEST_F(AhaLoaderTest, RefusedPathsKeepTheEarlierSamples) {
  g_pECGHeader = AllocateECGHeader(1);
  g_pECGHeader->Leads[0].Mapping = LEAD_V4;
  // Has to follow the change of Mapping: it carries signal 0 on V4 into g_ECGMappingLead, which is
  // checked at the end.
  UpdateMITMappingLeadIndex();
  std::filesystem::create_directory(m_dir.File("folder.txt"));
  // rec.dat holds a valid text line, so only its extension can be the reason for refusing it;
  // folder.txt has a good extension but is a directory.
  const std::string refused[] = {Write("rec.dat", "400,400\n"), m_dir.File("missing.txt"),
                                 m_dir.File("missing.ecg"), m_dir.File("folder.txt")};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    // Loaded afresh for each path, so one refusal that spoils the waveform does not fail the paths
    // after it.
    LoadConstantSignals(WT_CALIBRATION, 360, 4, 1.25);
    EXPECT_EQ(LoadDatabaseAHA(path.c_str()), nullptr);
    EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
    EXPECT_EQ(g_nSampleRate, 360);
    EXPECT_EQ(Loaded(), Samples(4, {1.25, 1.25}));
  }
  EXPECT_EQ(LoadDatabaseAHA(nullptr), nullptr);

  HeaderPtr loaded(LoadDatabaseAHA(Write("ok.txt", "1 2\n").c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(g_pECGHeader, loaded.get());
  EXPECT_EQ(g_pECGHeader->Leads[0].Mapping, LEAD_V4);
  EXPECT_EQ(g_ECGMappingLead[LEAD_V4].load(), 0);
  free(g_pECGHeader);
  // The pointer is global and outlives this test, so it must not keep the freed address.
  g_pECGHeader = nullptr;
}

struct PreviewCall {
  double time;
  std::array<double, 12> values;
  bool last;
};
// Global because the preview callback is a plain function with no argument for passing a context.
std::vector<PreviewCall> g_preview;
void Record(double time, double* values, bool last) {
  PreviewCall call{time, {}, last};
  // Copies the values, so the checks after the preview do not depend on the caller's array.
  for (int i = 0; i < 12; ++i) call.values[i] = values[i];
  g_preview.push_back(call);
}

TEST_F(AhaLoaderTest, PreviewOfA300SampleRecord) {
  std::string text;
  // Sample i holds i and -2i units, so each one can be told apart: sample 10 is 0.025 and -0.05 mV
  // at 0.04 s.
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + "," + std::to_string(-2 * i) + "\n";
  HeaderPtr header(RHEOLoadDatabaseAHA(Write("preview.txt", text).c_str()));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(RHEOGetWaveformSignal(0, 2, Record));
  // Two seconds asked for, the 1.2 s there are delivered, then the closing call.
  ASSERT_EQ(g_preview.size(), 301u);
  for (int i = 0; i < 300; ++i) {
    const PreviewCall& call = g_preview[i];
    ASSERT_DOUBLE_EQ(call.time, i / 250.0);
    ASSERT_FALSE(call.last);
    // Starts as twelve zeros, so any value delivered on a lead other than the first two fails the
    // comparison.
    std::array<double, 12> expected{};
    expected[0] = i / 400.0;
    expected[1] = -2 * i / 400.0;
    ASSERT_EQ(call.values, expected) << "sample " << i << ": only I and II";
  }
  // The closing call carries the time just after the last sample, 300 / 250 = 1.2 s, and zeros
  // instead of a sample.
  EXPECT_DOUBLE_EQ(g_preview[300].time, 1.2);
  EXPECT_TRUE(g_preview[300].last);
  EXPECT_EQ(g_preview[300].values, (std::array<double, 12>{}));
}

}  // namespace
