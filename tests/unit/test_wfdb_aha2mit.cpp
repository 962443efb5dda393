// Tests of the AHA text to WFDB conversion: the line format and its line ends, initial values and
// checksums, 12-bit wrap, long lines, the extension and record-name rules, the destination folder
// forms, and the failures, which write nothing and leave an earlier record of the same name whole.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "RecordSums.h"
#include "TempDir.h"
#include "platform/Refusal.h"
#include "wfdb/Record.h"
#include "wfdb/ToolRefusal.h"

namespace {

// Headers from WFDBReadHeader go back through WFDBFreeHeader instead of delete. A failed read
// gives a null pointer, and unique_ptr calls no deleter on null, so the early exits of the tests
// need no release code.
struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
using Frames = std::vector<std::pair<int, int>>;

// Binary mode keeps CR and LF as stored, so comparisons are byte for byte. A file that can't be
// opened reads as empty text.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a converter opens it. An existing file is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The converted record read back through the library's reader, in ADC units.
Frames ReadBack(const std::string& directory, const std::string& name) {
  std::string headerPath = directory + "/" + name + ".hea";
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  // A record that can't be read gives {}, the same value as a record without frames; the header
  // text that LinesBecomeFrames compares next tells the two apart.
  if (header == nullptr || !WFDBLoadSignal(directory.c_str(), header.get())) return {};
  Frames frames;
  int frame[2];
  while (GetSignalHandler(header.get())->NextSampleEx(header.get(), frame, 1) == 1) {
    frames.emplace_back(frame[0], frame[1]);
  }
  return frames;
}

// Entries directly in the folder are counted, subfolders among them, but not what a subfolder
// holds.
size_t FileCount(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(AhaConversion, LinesBecomeFrames) {
  const struct {
    const char* what;
    // The lengths are counted out: 1,2,"N is 6 characters, so 121 spaces and the LF fill one piece
    // of 128. With 122 spaces the piece is full before a line end, and 3,4 starts the next piece
    // as if on a new line.
    std::string text;
    // Values keep their low 12 bits, read as signed: 2048 - 4096 = -2048, -2049 + 4096 = 2047, and
    // 4096 becomes 0.
    Frames frames;
    // Each signal's initial value and checksum, as stored: after the 12-bit wrap.
    const char* sums[2];
  } cases[] = {
      {"LF line ends", "12,-3,\"N\n5,6,\"V\n", {{12, -3}, {5, 6}}, {"12 17", "-3 3"}},
      {"CR line ends", "12,-3,\"N\r5,6,\"V\r", {{12, -3}, {5, 6}}, {"12 17", "-3 3"}},
      {"text after the code is ignored", "1,2,\"N\",77 whatever\n", {{1, 2}}, {"1 1", "2 2"}},
      {"a last line without a line end is lost", "1,2,\"N\n3,4,\"N", {{1, 2}}, {"1 1", "2 2"}},
      {"12-bit limits and wrap", "2047,-2048,\"N\n2048,-2049,\"N\n4096,-4096,\"N\n",
       {{2047, -2048}, {-2048, 2047}, {0, 0}}, {"2047 -1", "-2048 -1"}},
      {"a first frame that wraps", "2048,-2049,\"N\n", {{-2048, 2047}},
       {"-2048 -2048", "2047 2047"}},
      // Lines are read in pieces of at most 128 characters.
      {"a 127-character line", "1,2,\"N" + std::string(121, ' ') + "\n3,4,\"N\n",
       {{1, 2}, {3, 4}}, {"1 4", "2 6"}},
      {"a line of two pieces", "1,2,\"N" + std::string(122, ' ') + "3,4,\"N\n", {{1, 2}, {3, 4}},
       {"1 4", "2 6"}},
      {"a last piece of 128 characters without a line end", "1,2,\"N" + std::string(122, ' '),
       {{1, 2}}, {"1 1", "2 2"}},
      {"no frames", "", {}, {"0 0", "0 0"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(dir.File("rec.txt"), c.text);
    ASSERT_TRUE(WFDBConvertAHA(dir.File("rec.txt").c_str(), dir.Path().c_str())) << c.what;
    EXPECT_EQ(ReadBack(dir.Path(), "rec"), c.frames) << c.what;
    EXPECT_EQ(ReadText(dir.File("rec.hea")),
              "rec 2 250 " + std::to_string(c.frames.size()) + "\n" + "rec.dat 212 400/mV 12 0 " +
                  c.sums[0] + " 0 ECG0\n" + "rec.dat 212 400/mV 12 0 " + c.sums[1] + " 0 ECG1\n")
        << c.what;
    EXPECT_TRUE(HeaderMatchesData(dir.File("rec.hea"))) << c.what;
  }
}

TEST(AhaConversion, ValuesReadBackInMillivolts) {
  TempDir dir;
  WriteText(dir.File("1201.txt"), "12,-3,\"N\n400,-800,\"N\n");
  ASSERT_TRUE(WFDBConvertAHA(dir.File("1201.txt").c_str(), dir.Path().c_str()));
  EXPECT_EQ(ReadText(dir.File("1201.hea")),
            "1201 2 250 2\n1201.dat 212 400/mV 12 0 12 412 0 ECG0\n"
            "1201.dat 212 400/mV 12 0 -3 -803 0 ECG1\n");
  // A header written by earlier versions, the baseline after the format, reads the same.
  WriteText(dir.File("old.hea"), "1201 2 250 2\n1201.dat 212(0) 400 12 0 12 412 0 ECG0\n"
                                 "1201.dat 212(0) 400 12 0 -3 -803 0 ECG1\n");
  // Both headers name 1201.dat and differ just in how format, gain and unit are spelled, so the
  // same values must come out.
  for (const char* name : {"1201.hea", "old.hea"}) {
    std::string headerPath = dir.File(name);
    HeaderPtr header(WFDBReadHeader(headerPath.data()));
    ASSERT_NE(header, nullptr) << name;
    EXPECT_EQ(header->Signal[0].Format, 212) << name;
    EXPECT_EQ(header->Signal[1].ADCGain, 400.0) << name;
    EXPECT_EQ(header->Signal[1].ADCBaseLine, 0) << name;
    ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get())) << name;
    // Two frames of two signals, frame after frame: values[2] is the first signal in the second
    // frame, 400 / 400 = 1, and values[3] the second signal, -800 / 400 = -2.
    double values[4];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 2), 2) << name;
    EXPECT_DOUBLE_EQ(values[0], 12 / 400.0) << name;
    EXPECT_DOUBLE_EQ(values[2], 1.0) << name;
    EXPECT_DOUBLE_EQ(values[3], -2.0) << name;
  }
}

// A good record is converted first, then the same input is rewritten with a bad text and converted
// again; the header and signal bytes saved in between must survive. CR LF is refused here although
// LinesBecomeFrames accepts CR or LF alone.
TEST(AhaConversion, MalformedInputLeavesAnEarlierRecordWhole) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR LF line ends", "1,2,\"N\r\n3,4,\"N\r\n"},
      {"an empty line", "1,2,\"N\n\n3,4,\"N\n"},
      {"no code character", "1,2,\"\n"},
      {"no quote", "1,2,N\n"},
      {"one value", "1,\"N\n"},
      // The line end after a piece of 128 characters reads as an empty line.
      {"a 128-character line", "1,2,\"N" + std::string(122, ' ') + "\n3,4,\"N\n"},
      // Its 129th character is a piece of its own.
      {"a 129-character line", "1,2,\"N" + std::string(123, ' ') + "\n3,4,\"N\n"},
      {"a line longer than 128 characters", "1,2,\"N" + std::string(130, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(dir.File("rec.txt"), "5,6,\"N\n7,8,\"N\n");
    ASSERT_TRUE(WFDBConvertAHA(dir.File("rec.txt").c_str(), dir.Path().c_str()));
    const std::string header = ReadText(dir.File("rec.hea"));
    const std::string signal = ReadText(dir.File("rec.dat"));
    WriteText(dir.File("rec.txt"), c.text);
    EXPECT_FALSE(WFDBConvertAHA(dir.File("rec.txt").c_str(), dir.Path().c_str())) << c.what;
    // The three are rec.txt, rec.hea and rec.dat: an unfinished output left behind under another
    // name would raise the count.
    EXPECT_EQ(FileCount(dir.Path()), 3u) << c.what << ": only the input and the earlier record";
    EXPECT_EQ(ReadText(dir.File("rec.hea")), header) << c.what;
    EXPECT_EQ(ReadText(dir.File("rec.dat")), signal) << c.what;
  }
}

TEST(AhaConversion, NamesPathsAndRefusals) {
  TempDir dir;
  const std::string frame = "1,2,\"N\n";
  // 17 letters come before .txt, so the first 15 characters end at 'o' and hold no '.' to cut at.
  // v1.2.txt has 8 characters, fits whole and loses just .txt, leaving v1.2.
  WriteText(dir.File("abcdefghijklmnopq.txt"), frame);
  WriteText(dir.File("rec.TXT"), frame);
  WriteText(dir.File("rec.txt.bak"), frame);
  WriteText(dir.File("v1.2.txt"), frame);

  // The name: the first 15 characters of the file name, then cut at the last '.'.
  ASSERT_TRUE(WFDBConvertAHA(dir.File("abcdefghijklmnopq.txt").c_str(), dir.Path().c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir.File("abcdefghijklmno.hea")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("abcdefghijklmno.dat")));
  EXPECT_EQ(ReadText(dir.File("abcdefghijklmno.hea")).substr(0, 16), "abcdefghijklmno ");
  ASSERT_TRUE(WFDBConvertAHA(dir.File("v1.2.txt").c_str(), dir.Path().c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir.File("v1.2.hea")));

  // The destination as a folder with and without its '/', and as "" (the current directory).
  std::filesystem::create_directory(dir.File("out"));
  ASSERT_TRUE(WFDBConvertAHA(dir.File("v1.2.txt").c_str(), (dir.File("out") + "/").c_str()));
  EXPECT_EQ(ReadBack(dir.File("out"), "v1.2"), (Frames{{1, 2}}));
  std::filesystem::create_directory(dir.File("here"));
  // The current directory belongs to the whole process, so the result is kept and the directory
  // put back before a check can report a failure.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.File("here"));
  const bool converted = WFDBConvertAHA(dir.File("v1.2.txt").c_str(), "");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(converted);
  EXPECT_EQ(ReadBack(dir.File("here"), "v1.2"), (Frames{{1, 2}}));

  // Counted after the good conversions and the two subfolders, so that the refused calls are
  // measured alone.
  const size_t before = FileCount(dir.Path());
  const struct {
    // nullptr means that the converter itself gets a null path; the trace then shows an empty
    // name.
    const char* input;
    std::string destination;
    ConvertRefusal why;
  } refused[] = {
      {"rec.TXT", dir.Path(), ConvertRefusal::NotThisFormat},
      {"rec.txt.bak", dir.Path(), ConvertRefusal::NotThisFormat},
      {"missing.txt", dir.Path(), ConvertRefusal::InputFile},
      {"v1.2.txt", dir.File("no/such"), ConvertRefusal::OutputFile},
      {nullptr, dir.Path(), ConvertRefusal::NoPath},
  };
  for (const auto& r : refused) {
    const std::string input = r.input != nullptr ? dir.File(r.input) : "";
    SCOPED_TRACE(input);
    EXPECT_FALSE(WFDBConvertAHA(r.input != nullptr ? input.c_str() : nullptr,
                                r.destination.c_str()));
    EXPECT_EQ(LastConvertRefusal(), r.why);
  }
  EXPECT_EQ(FileCount(dir.Path()), before);
}

TEST(AhaConversion, AHeaderNameTakenByADirectoryLeavesNoSignalFile) {
  TempDir dir;
  WriteText(dir.File("rec.txt"), "1,2,\"N\n");
  std::filesystem::create_directory(dir.File("rec.hea"));  // in the header file's way
  // Clears a reason left by an earlier call, so that FileNotRegular below must come from this
  // conversion.
  SetRefusal(Refusal::None);
  EXPECT_FALSE(WFDBConvertAHA(dir.File("rec.txt").c_str(), dir.Path().c_str()));
  EXPECT_EQ(LastRefusal(), Refusal::FileNotRegular);
  EXPECT_FALSE(std::filesystem::exists(dir.File("rec.dat")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2)
      << "only the input and the directory";
}

}  // namespace
