// CSE database records: the layout chosen by the path, the DCD size test and its big-endian
// samples, the text layout's line and field rules, and what a refused file leaves behind.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "loaders/CseLoader.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace {

using Frames = std::vector<std::vector<double>>;  // one row per frame: buffers 0..7 in mV

// Binary mode keeps zero bytes and CR LF as given. Opening truncates, so a second write to the
// same name replaces the first, and the temporary stream closes at the end of the statement,
// before a loader opens the file. Missing directories are not created.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A DCD image: the count field at byte 36, four blocks of n frames of three big-endian samples,
// sample(block, frame, value) in microvolts, then `spare` bytes after the blocks.
template <typename Sample>
std::string MakeDcd(const std::string& countField, int n, Sample sample, size_t spare = 1) {
  // The blocks begin at byte 3000; whatever lies before them, apart from the count field, stays
  // zero.
  std::string image(3000, '\0');
  image.replace(36, countField.size(), countField);
  for (int block = 0; block < 4; ++block)
    for (int frame = 0; frame < n; ++frame)
      for (int value = 0; value < 3; ++value) {
        // The cast to uint16_t keeps the two's complement bits, so -100 becomes 0xFF9C and goes
        // out as FF, then 9C.
        const auto word = static_cast<uint16_t>(sample(block, frame, value));
        image.push_back(static_cast<char>(word >> 8));
        image.push_back(static_cast<char>(word & 0xFF));
      }
  // The size test wants more than 3000 + 24 * n bytes, so one spare byte is the least that makes
  // an image acceptable; spare = 0 builds one that is just refused.
  return image + std::string(spare, '\0');
}

std::string MakeDcd(int n) {
  char field[8];
  // The width of 4 fills bytes 36 to 39 with a right-aligned number: 2 becomes three blanks and a
  // 2.
  snprintf(field, sizeof field, "%4d", n);
  return MakeDcd(field, n, [](int, int, int) { return 0; });
}

// Turns the global buffers, stored signal first, into one row per frame so that they compare
// directly with a literal table. With no samples loaded the result is empty.
Frames LoadedFrames() {
  Frames frames(g_nSampleCount, std::vector<double>(8));
  for (uint64_t i = 0; i < g_nSampleCount; ++i)
    for (int j = 0; j < 8; ++j) frames[i][j] = g_pECGData[j][i];
  return frames;
}

class CseLoaderTest : public ::testing::Test {
 protected:
  // The loader leaves its result in globals, so they are cleared on both sides of a test: neither
  // an earlier test nor a later one sees this waveform.
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  // A waveform that a refused file must leave as it is.

  TempDir m_dir{"rheo-cse"};
};

TEST_F(CseLoaderTest, PathChoosesTheLayoutAndNamesTheRecord) {
  // A text frame is too small for a DCD file; a DCD image read as text ends at its first line
  // (zero bytes), so the two layouts tell themselves apart by the frames loaded.
  const std::string text = "1 2 3 4 5 6 7 8 9 10 11 12\n";
  const std::string dcd = MakeDcd(2);
  // The directory must exist before the "set.DcD/rec" case writes into it. That case shows that
  // the extension is looked for in the whole path, in either case of letters, not just at the end
  // of the file name.
  ASSERT_TRUE(std::filesystem::create_directory(m_dir.File("set.DcD")));
  const struct {
    const char* name;
    bool dcd;
    const char* recordName;
  } cases[] = {
      {"REC.DCD", true, "REC"},
      {"rec.dcd", true, "rec"},
      {"rec.dcd.bak", true, "rec.dcd"},
      {"set.DcD/rec", true, "rec"},
      {"rec.txt", false, "rec"},
      {"rec", false, "rec"},
      {"rec.v2.txt", false, "rec.v2"},
      {"abcdefghijklmno.txt", false, "abcdefghijklmno"},
      {"abcdefghijklmnop.txt", false, ""},
  };
  // Each name is loaded twice, first holding text and then a DCD image, so the result depends on
  // the path alone and not on a look at the contents. The last two names mark the length limit: 15
  // characters are kept, 16 give an empty record name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ECG_HEADER* fromText = RHEOLoadDatabaseCSE(Write(c.name, text).c_str());
    if (c.dcd) {
      // 27 bytes of text are far below the 3000 that even an empty DCD file must exceed.
      EXPECT_EQ(fromText, nullptr);
    } else {
      ASSERT_NE(fromText, nullptr);
      EXPECT_EQ(fromText->NumberOfSamples, 1);
      EXPECT_STREQ(fromText->RecordName, c.recordName);
    }
    RHEOFreeECGHeader(fromText);

    ECG_HEADER* fromDcd = RHEOLoadDatabaseCSE(Write(c.name, dcd).c_str());
    ASSERT_NE(fromDcd, nullptr);
    // Read as text, the image starts with a zero byte, which counts as an empty first line: the
    // load succeeds with 0 frames and still names the record.
    EXPECT_EQ(fromDcd->NumberOfSamples, c.dcd ? 2 : 0);
    EXPECT_STREQ(fromDcd->RecordName, c.recordName);
    RHEOFreeECGHeader(fromDcd);
  }
}

TEST_F(CseLoaderTest, DcdKeepsLeadsIAndIIAndTheChestLeadsInMillivolts) {
  // Every sample of the file distinct (block, frame and value in the digits), some negative.
  auto sample = [](int block, int frame, int value) {
    // The hundreds tell block and value apart and the units the frame: block 2, frame 1, value 0
    // gives 600 + 1 - 600 = 1 uV. The range is -600 to 502, so a swapped block, frame or value
    // shows up as a wrong number.
    return (block * 3 + value) * 100 + frame - 600;
  };
  std::string image = MakeDcd("   3", 3, sample);
  // Frame 0 of block 0: 0x01 0x90 is 400 uV, 0xFF 0x9C is -100 uV.
  image.replace(3000, 4, "\x01\x90\xFF\x9C");
  // Frame 2 of block 3, V6: the most negative 16-bit value.
  image.replace(3000 + 18 * 3 + 6 * 2 + 4, 2, std::string("\x80\0", 2));

  ECG_HEADER* header = LoadDatabaseCSE(Write("A001.DCD", image).c_str());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(g_WaveformType, WT_CSE);
  EXPECT_EQ(g_nSampleRate, 500);
  EXPECT_EQ(g_iECGSignalNumber, 8);
  // Buffers 0 and 1 come from the first two values of block 0, buffers 2 to 4 from block 2 and 5
  // to 7 from block 3. The third value of block 0 and all of block 1 are dropped.
  Frames expected(3, std::vector<double>(8));
  for (int i = 0; i < 3; ++i) {
    expected[i][0] = sample(0, i, 0) / 1000.0;
    expected[i][1] = sample(0, i, 1) / 1000.0;
    for (int k = 0; k < 3; ++k) {
      expected[i][2 + k] = sample(2, i, k) / 1000.0;
      expected[i][5 + k] = sample(3, i, k) / 1000.0;
    }
  }
  // These three replace the computed values where the image was patched by hand: 0x0190 is 400 uV,
  // 0xFF9C is -100 uV and 0x8000 is -32768 uV. They check byte order and sign without relying on
  // MakeDcd.
  expected[0][0] = 0.4;
  expected[0][1] = -0.1;
  expected[2][7] = -32.768;
  // The comparison is exact, so the loader's conversion must give the same double as dividing the
  // microvolts by 1000.
  EXPECT_EQ(LoadedFrames(), expected);

  ExpectAllChannelHeader(header, "A001", 500, 3);
  RHEOFreeECGHeader(header);
}

TEST_F(CseLoaderTest, DcdCountFieldAndSizeTest) {
  auto zero = [](int, int, int) { return 0; };
  const struct {
    const char* what;
    std::string image;
    long samples;  // -1: refused
  } cases[] = {
      {"5000 frames need more than 123000 bytes", MakeDcd("5000", 5000, zero, 0), -1},
      {"one byte more", MakeDcd("5000", 5000, zero, 1), 5000},
      {"leading spaces", MakeDcd("  12", 12, zero), 12},
      {"reading stops at a letter", MakeDcd("12ab", 12, zero), 12},
      {"spaces read as 0", MakeDcd("    ", 0, zero), 0},
      {"letters read as 0", MakeDcd("abcd", 0, zero), 0},
      {"0 frames in exactly 3000 bytes", MakeDcd("0000", 0, zero, 0), -1},
      {"a negative count", MakeDcd("-12 ", 12, zero), -1},
      {"a count promising more frames than the file holds", MakeDcd("9999", 100, zero, 100), -1},
      {"cut within the count field", std::string(38, ' '), -1},
      {"40 bytes", std::string(36, ' ') + "   0", -1},
      {"41 bytes with a count of 0", std::string(36, ' ') + "   0" + " ", -1},
      {"empty", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case, so that a refused file has something to spoil and the case before
    // leaves no trace.
    LoadEarlierWaveform();
    ECG_HEADER* header = LoadDatabaseCSE(Write("rec.dcd", c.image).c_str());
    if (c.samples < 0) {
      EXPECT_EQ(header, nullptr);
      ExpectEarlierWaveform();
      continue;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->NumberOfSamples, c.samples);
    // A count of 0 is a successful load, with a header and the CSE type set, as long as the file
    // is longer than 3000 bytes.
    EXPECT_EQ(g_nSampleCount, static_cast<uint64_t>(c.samples));
    EXPECT_EQ(g_WaveformType, WT_CSE);
    RHEOFreeECGHeader(header);
  }
}

TEST_F(CseLoaderTest, TextLinesAndFields) {
  // Of the twelve fields the loader keeps 1, 2 and 7 to 12, in microvolts; 3 to 6 are skipped.
  // Hence the jump from 0.002 to 0.007.
  const std::vector<double> counting = {0.001, 0.002, 0.007, 0.008, 0.009, 0.010, 0.011, 0.012};
  // The twelve fields with their blanks take 26 characters, so the padded line is exactly 1023
  // long before its line end.
  const std::string pad(1023 - 26, ' ');
  std::string longLine = "1 2 3 4 5 6 7 8 9 10 11 12";
  // The first 1023 characters end just after a blank, so no number is cut. The 203 left over hold
  // 68 fields of 99, enough for a second frame of 0.099 mV throughout.
  for (int k = 0; k < 400; ++k) longLine += " 99";  // 1226 characters: 1023 end at a blank
  const struct {
    const char* what;
    std::string text;
    Frames frames;
  } cases[] = {
      {"twelve fields", "1 2 3 4 5 6 7 8 9 10 11 12\n", {counting}},
      {"tabs, CR LF, blanks around, more fields",
       "  1\t2 \t 3\t4 5 6 7 8 9 10 11 12 13 14\r\n",
       {counting}},
      {"signs and fractions",
       "-1000 +2500 0 0 0 0 12.9 -0.5 -32768 40000 x7 7x\n",
       {{-1.0, 2.5, 0.012, 0.0, -32.768, 40.0, 0.0, 0.007}}},
      {"no final line end", "1 2 3 4 5 6 7 8 9 10 11 12", {counting}},
      {"the first empty line ends the record",
       "1 2 3 4 5 6 7 8 9 10 11 12\n \t \n1 1 1 1 1 1 1 1 1 1 1 1\n",
       {counting}},
      {"a leading empty line: no frames", "\n1 2 3 4 5 6 7 8 9 10 11 12\n", {}},
      {"empty file", "", {}},
      {"1023 characters are one line",
       "1 2 3 4 5 6 7 8 9 10 11 12" + pad + "\n" + "1 2 3 4 5 6 7 8 9 10 11 12\n",
       {counting, counting}},
      {"a longer line reads as two", longLine + "\n", {counting, std::vector<double>(8, 0.099)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadEarlierWaveform();
    ECG_HEADER* header = LoadDatabaseCSE(Write("rec.txt", c.text).c_str());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->NumberOfSamples, static_cast<long>(c.frames.size()));
    EXPECT_EQ(g_WaveformType, WT_CSE);
    EXPECT_EQ(g_nSampleRate, 500);
    EXPECT_EQ(g_iECGSignalNumber, 8);
    const Frames loaded = LoadedFrames();
    // Asserted before the loop, which indexes both tables by the same frame number.
    ASSERT_EQ(loaded.size(), c.frames.size());
    for (size_t i = 0; i < loaded.size(); ++i)
      for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(loaded[i][j], c.frames[i][j]) << i << "," << j;
    RHEOFreeECGHeader(header);
  }
}

// Unlike a refused DCD file, a short text line is noticed after the globals have changed: the type
// and the count of 3 are already set and frame 0 is filled. The short frame and the one after it
// stay 0.
TEST_F(CseLoaderTest, ShortTextLineFailsAfterTheFramesBeforeIt) {
  const struct {
    const char* line;
    bool refused;
  } cases[] = {{"1 2 3 4 5 6 7 8 9 10 11", true}, {"1 2 3 4 5 6 7 8 9 10 11 1", false}};
  for (const auto& [secondLine, refused] : cases) {
    SCOPED_TRACE(secondLine);
    LoadEarlierWaveform();
    const std::string text = std::string("1 2 3 4 5 6 7 8 9 10 11 12\n") + secondLine +
                             "\n100 200 3 4 5 6 700 800 900 1000 1100 1200\n";
    ECG_HEADER* header = LoadDatabaseCSE(Write("rec", text).c_str());
    EXPECT_EQ(header == nullptr, refused);
    RHEOFreeECGHeader(header);
    EXPECT_EQ(g_WaveformType, WT_CSE);
    ASSERT_EQ(g_nSampleCount, 3u) << "every line up to the first empty one is counted";
    EXPECT_DOUBLE_EQ(g_pECGData[7][0], 0.012);
    EXPECT_DOUBLE_EQ(g_pECGData[7][1], refused ? 0.0 : 0.001);
    // Field 12 of the third line is 1200 uV, which reads as 1.2 mV only when the line before it
    // has all twelve fields.
    EXPECT_DOUBLE_EQ(g_pECGData[7][2], refused ? 0.0 : 1.2);
  }
}

// A file that cannot be opened is refused before any global is touched, under either layout. The
// directory itself and a null path have the same outcome.
TEST_F(CseLoaderTest, UnreadableFilesLeaveTheEarlierWaveform) {
  for (const std::string& path :
       {m_dir.File("missing.dcd"), m_dir.File("missing.txt"), m_dir.Path()}) {
    SCOPED_TRACE(path);
    LoadEarlierWaveform();
    EXPECT_EQ(RHEOLoadDatabaseCSE(path.c_str()), nullptr);
    ExpectEarlierWaveform();
  }
  LoadEarlierWaveform();
  EXPECT_EQ(RHEOLoadDatabaseCSE(nullptr), nullptr);
  ExpectEarlierWaveform();
}

}  // namespace
