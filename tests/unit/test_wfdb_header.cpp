// Tests of the WFDB header parser: record lines, signal lines, which lines count as signals,
// line splitting, bounded fields and release.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "TempDir.h"
#include "wfdb/HeaderParser.h"
#include "wfdb/Utils.h"

namespace {

// Tests leave a header early through ASSERT or continue, so its release is tied to the pointer;
// nothing is called when the parser returned null.
struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
// The long and double fields of the packed records may be misaligned, and the test macros
// take references: they are handed copies (long{...}, double{...}).

HeaderPtr ParseText(const TempDir& dir, const std::string& text) {
  // The path lies in a writable string because it is passed as data(). Calls with the same TempDir
  // rewrite the same rec.hea.
  std::string path = dir.File("rec.hea");
  std::ofstream(path, std::ios::binary) << text;
  return HeaderPtr(WFDBReadHeader(path.data()));
}

// ---- record line ------------------------------------------------------------------------

TEST(HeaderRecordLine, FieldsAndFailures) {
  // Four signal lines follow every record line, so the signal count shows how many were declared.
  const std::string body =
      "s.dat 16\n"
      "s.dat 16\n"
      "s.dat 16\n"
      "s.dat 16\n";
  const struct {
    const char* line;
    // Name, signals, frequency and samples must be there: "name 2 250" fails with three fields,
    // while "# a comment first" has four words and passes, the last three read as 0.
    bool parsed;
    const char* name;
    // signals is the smaller of the declared count and the lines found: 1024 is accepted and gives
    // 4, the lines of body, while 1025 is refused and -3 counts as 0. Numbers stop at the first
    // character that doesn't fit, so 250.7 and 250/1000(0) read as 250 and 0x20 as 0.
    long signals, frequency, samples;
    const char* baseTime;
    const char* baseDate;
  } cases[] = {
      {"name/2 3 500 1000", true, "name", 3, 500, 1000, "", ""},
      {"name 2 250.7 1000", true, "name", 2, 250, 1000, "", ""},
      {"name 2 250/1000(0) 1000", true, "name", 2, 250, 1000, "", ""},
      {"name\t1  360\r21600\r", true, "name", 1, 360, 21600, "", ""},
      {"r 2 360 100 12:30:15", true, "r", 2, 360, 100, "12:30:15", ""},
      {"r 2 360 100 12:30:15 25/12/2020 extra", true, "r", 2, 360, 100, "12:30:15", "25/12/2020"},
      {"r 1 360 100 0123456789abcdefXYZ 0123456789ABCDEFxyz", true, "r", 1, 360, 100,
       "0123456789abcde", "0123456789ABCDE"},
      {"# 1 360 100", true, "#", 1, 360, 100, "", ""},
      {"r 0 360 100", true, "r", 0, 360, 100, "", ""},
      {"r -3 360 100", true, "r", 0, 360, 100, "", ""},
      {"r abc 0x20 -7", true, "r", 0, 0, -7, "", ""},
      {"r 1024 360 100", true, "r", 4, 360, 100, "", ""},
      {"name 2 250", false, "", 0, 0, 0, "", ""},
      {"# a comment first", true, "#", 0, 0, 0, "", ""},
      {"# comment", false, "", 0, 0, 0, "", ""},
      {"r 1025 360 100", false, "", 0, 0, 0, "", ""},
      {"r 99999999999999999999 360 100", false, "", 0, 0, 0, "", ""},
      {"", false, "", 0, 0, 0, "", ""},
      {"   \t", false, "", 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    HeaderPtr header = ParseText(dir, std::string(c.line) + "\n" + body);
    ASSERT_EQ(header != nullptr, c.parsed) << c.line;
    if (!c.parsed) continue;
    EXPECT_STREQ(header->RecordName, c.name) << c.line;
    EXPECT_EQ(long{header->NumberOfSignals}, c.signals) << c.line;
    EXPECT_EQ(long{header->SamplingFrequency}, c.frequency) << c.line;
    EXPECT_EQ(long{header->NumberOfSamplesPerSignal}, c.samples) << c.line;
    EXPECT_STREQ(header->BaseTime, c.baseTime) << c.line;
    EXPECT_STREQ(header->BaseDate, c.baseDate) << c.line;
    EXPECT_EQ(header->NumberOfSetments, 0);
    EXPECT_EQ(header->CounterFrequency, 0);
    EXPECT_EQ(header->BaseCounter, 0);
    for (unsigned char byte : header->Reserved) EXPECT_EQ(byte, 0) << c.line;
  }
}

TEST(HeaderRecordLine, MissingOrEmptyFileGivesNull) {
  TempDir dir;
  std::string missing = dir.File("none.hea");
  EXPECT_EQ(WFDBReadHeader(missing.data()), nullptr);
  EXPECT_EQ(WFDBReadHeader(nullptr), nullptr);
  EXPECT_EQ(ParseText(dir, ""), nullptr);
  // The record line must come first: a comment there is not skipped.
  EXPECT_EQ(ParseText(dir, "# note\nr 1 360 100\ns.dat 16\n"), nullptr);
}

// ---- signal lines -----------------------------------------------------------------------

struct SignalExpectation {
  const char* line;
  // A later suffix of the same kind replaces the earlier one: 16x2x3+8+9 gives 3 samples per frame
  // and offset 9. Missing or negative numbers fall back to 1, 0 and 0. The number after ':' is
  // divided by the samples per frame and rounded: 6 / 4 = 1.5 becomes 2, 5 / 4 = 1.25 becomes 1.
  int format, samplesPerFrame, skew, byteOffset;
  // 0, inf and 0x10 give the default 200, so the gain can serve as a divisor; a negative gain
  // stays, -2.5e2 becoming -250.
  double gain;
  // Without a value in brackets the baseline takes the ADC zero, 1024 in "212 200 11 1024"; with
  // 200(7) it is 7. A bracket that isn't closed is ignored: in -2.5e2(3 the 3 has no effect.
  int baseLine;
  char unit;
  // With a gain but no resolution, the format supplies it: 12 for 212, 8 for 80, 16 for 160, 10
  // for 310 and 311, 0 for 16 and 61. Without a gain it stays 0, and a written 0 is kept. Initial
  // values too large for int end at INT_MAX or INT_MIN.
  int resolution, zero, initial, checksum, blockSize;
  // Cut to 15 characters first, then freed of trailing blanks: ABCDEFGHIJKLM, three spaces and X
  // is cut inside the spaces and ends as 13 letters.
  const char* description;
};

TEST(HeaderSignalLine, FieldsDefaultsAndSuffixes) {
  const SignalExpectation cases[] = {
      // line; format, samples per frame, skew, byte offset; gain, baseline, unit; resolution,
      // zero, initial value, checksum, block size; description
      {"a.dat", 0, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212x4:6+512", 212, 4, 2, 512, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212x4:5", 212, 4, 1, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16:3", 16, 1, 3, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16x0", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16x-2:-3+-7", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16x2x3+8+9", 16, 3, 0, 9, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212x", 212, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16+", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16x3:4+5x", 16, 3, 1, 5, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16:4x2:", 16, 2, 2, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16x3x:4", 16, 1, 4, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16 100(-5)/uV", 16, 1, 0, 0, 100, -5, 'u', 0, 0, 0, 0, 0, ""},
      {"a.dat 16 0/mV", 16, 1, 0, 0, 200, 0, 'm', 0, 0, 0, 0, 0, ""},
      {"a.dat 16 12.5/", 16, 1, 0, 0, 12.5, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16 0x10", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16 inf", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 16 -2.5e2(3", 16, 1, 0, 0, -250, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212 200", 212, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 0, ""},
      {"a.dat 16 200", 16, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 80 200", 80, 1, 0, 0, 200, 0, 0, 8, 0, 0, 0, 0, ""},
      {"a.dat 160 200", 160, 1, 0, 0, 200, 0, 0, 16, 0, 0, 0, 0, ""},
      {"a.dat 310 200", 310, 1, 0, 0, 200, 0, 0, 10, 0, 0, 0, 0, ""},
      {"a.dat 311 200", 311, 1, 0, 0, 200, 0, 0, 10, 0, 0, 0, 0, ""},
      {"a.dat 61 200", 61, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212 200 11 1024", 212, 1, 0, 0, 200, 1024, 0, 11, 1024, 0, 0, 0, ""},
      {"a.dat 212 200 0", 212, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, ""},
      {"a.dat 212 200(7)/mV 11 1024 9", 212, 1, 0, 0, 200, 7, 'm', 11, 1024, 9, 0, 0, ""},
      {"100s.dat 212 200 11 1024 995 21537 0 MLII", 212, 1, 0, 0, 200, 1024, 0, 11, 1024, 995,
       21537, 0, "MLII"},
      {"a.dat 16 2000 16 0 -489 -8337 0 i\r", 16, 1, 0, 0, 2000, 0, 0, 16, 0, -489, -8337, 0, "i"},
      {"a.dat 16 200 12 0 0 0 0 ABCDEFGHIJKLMNOPQRST", 16, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 0,
       "ABCDEFGHIJKLMNO"},
      {"a.dat 16 200 12 0 0 0 0 lead  II \t ", 16, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 0, "lead  II"},
      {"a.dat 16 200 12 0 0 0 0 ABCDEFGHIJKLM   X", 16, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 0,
       "ABCDEFGHIJKLM"},
      // Only the one separator after the block size goes; further blanks belong to the text.
      {"a.dat 16 200 12 0 0 0 0   V5", 16, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 0, "  V5"},
      {"a.dat 16 200 12 0 0 0 7", 16, 1, 0, 0, 200, 0, 0, 12, 0, 0, 0, 7, ""},
      {"a.dat 16 200 12 0 99999999999 -99999999999", 16, 1, 0, 0, 200, 0, 0, 12, 0, INT_MAX,
       INT_MIN, 0, ""},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    WFDB_SIGNAL signal;
    std::memset(&signal, 0x5A, sizeof signal);  // the parser must clear what it does not set
    ReadHeaderSignal(line.data(), &signal);
    EXPECT_STREQ(signal.FileName, std::string(c.line, std::strcspn(c.line, " ")).c_str());
    EXPECT_EQ(signal.Format, c.format) << c.line;
    EXPECT_EQ(signal.SamplesPerFrame, c.samplesPerFrame) << c.line;
    EXPECT_EQ(signal.Skew, c.skew) << c.line;
    EXPECT_EQ(signal.ByteOffset, c.byteOffset) << c.line;
    EXPECT_EQ(double{signal.ADCGain}, c.gain) << c.line;
    EXPECT_EQ(signal.ADCBaseLine, c.baseLine) << c.line;
    EXPECT_EQ(signal.ADCUnit, c.unit) << c.line;
    EXPECT_EQ(signal.ADCResolution, c.resolution) << c.line;
    EXPECT_EQ(signal.ADCZero, c.zero) << c.line;
    EXPECT_EQ(signal.InitialValue, c.initial) << c.line;
    EXPECT_EQ(signal.Checksum, c.checksum) << c.line;
    EXPECT_EQ(signal.BlockSize, c.blockSize) << c.line;
    EXPECT_STREQ(signal.Description, c.description) << c.line;
    for (char byte : signal.Reserved) EXPECT_EQ(byte, 0) << c.line;
  }
}

TEST(HeaderSignalLine, EmptyLineLeavesOnlyTheDefaults) {
  for (std::string line : {"", " \t\r\n"}) {
    WFDB_SIGNAL signal;
    std::memset(&signal, 0x5A, sizeof signal);
    ReadHeaderSignal(line.data(), &signal);
    WFDB_SIGNAL expected;
    std::memset(&expected, 0, sizeof expected);
    expected.ADCGain = 200;
    expected.SamplesPerFrame = 1;
    // Comparing raw bytes takes in the reserved bytes too. The blank line still gets gain 200 and
    // 1 sample per frame here, while a blank line within a header file leaves its slot at gain 0,
    // as the next test shows.
    EXPECT_EQ(std::memcmp(&signal, &expected, sizeof signal), 0);
  }
}

// ---- which lines become signals -----------------------------------------------------------

TEST(HeaderSignalLines, CommentsAndBlankLinesAreSkippedWithoutCounting) {
  // Of 3 declared signals, slot 0 goes to a.xyz and slot 1 to the line with the indented '#',
  // whose file name is "#". That leaves one slot for the lines that the test adds, so second.dat
  // is past the count and is not taken.
  const std::string start =
      "r 3 360 100\n"
      "# comment 1 2 3\n"
      "\n"
      "a.xyz 212x4 100(3)/uV 11 5 6 7 8 Junk\n"
      " # not a comment: the '#' is not in the first column\n";
  TempDir dir;
  {
    // Signals in any file count, not only ".dat" ones: a record may keep signals in several.
    HeaderPtr header = ParseText(dir, start + "first.dat 16 50\nsecond.dat 212\n");
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(long{header->NumberOfSignals}, 3);
    EXPECT_STREQ(header->Signal[0].FileName, "a.xyz");
    EXPECT_EQ(header->Signal[0].SamplesPerFrame, 4);
    EXPECT_STREQ(header->Signal[0].Description, "Junk");
    EXPECT_STREQ(header->Signal[1].FileName, "#");
    EXPECT_STREQ(header->Signal[2].FileName, "first.dat");
    EXPECT_EQ(double{header->Signal[2].ADCGain}, 50);
    // The slot after the last signal stays zero.
    EXPECT_STREQ(header->Signal[3].FileName, "");
  }
  {
    // Two signals are declared but one line qualifies, so the count drops to 1.
    HeaderPtr header = ParseText(dir, "r 2 360 100\n# c\n\nonly.dat 16\n \n");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(long{header->NumberOfSignals}, 1);
    EXPECT_STREQ(header->Signal[0].FileName, "only.dat");
    // The slot of the blank line is left cleared.
    EXPECT_STREQ(header->Signal[1].FileName, "");
    EXPECT_EQ(double{header->Signal[1].ADCGain}, 0);
  }
  {
    // No line end and no signal line is still a valid header, with the count lowered to 0.
    HeaderPtr header = ParseText(dir, "r 3 360 100");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(long{header->NumberOfSignals}, 0);
  }
}

TEST(HeaderSignalLines, LongLinesAreReadAsTwoLines) {
  // A 300-character record line: its first 255 characters are the record line, the rest is read
  // as the first signal line.
  std::string recordLine = "r 1 360 100 10:00:00 ";
  // The start takes 21 characters, so 234 times 'y' fill the piece of 255 and tail.dat opens the
  // next one. The y's are read as the date, which is cut to 15.
  recordLine += std::string(255 - recordLine.size(), 'y');
  recordLine += "tail.dat 16 400";
  recordLine += std::string(300 - recordLine.size(), ' ');
  ASSERT_EQ(recordLine.size(), 300u);

  // A 300-character signal line: its last 45 characters are read as the next signal line.
  std::string signalLine = "first.dat 16 200 12 0 0 0 0 D";
  // The description runs up to character 255, so the blank before next.dat starts the second piece
  // and doesn't matter.
  signalLine += std::string(255 - signalLine.size(), 'x');
  signalLine += " next.dat 212 100";
  signalLine += std::string(300 - signalLine.size(), ' ');
  ASSERT_EQ(signalLine.size(), 300u);

  TempDir dir;
  HeaderPtr first = ParseText(dir, recordLine + "\nother.dat 16\n");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->BaseDate, std::string(15, 'y').c_str());
  ASSERT_EQ(long{first->NumberOfSignals}, 1);
  EXPECT_STREQ(first->Signal[0].FileName, "tail.dat");
  EXPECT_EQ(double{first->Signal[0].ADCGain}, 400);

  HeaderPtr second = ParseText(dir, "r 2 360 100\n" + signalLine + "\nthird.dat 16\n");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(long{second->NumberOfSignals}, 2);
  EXPECT_STREQ(second->Signal[0].Description, "Dxxxxxxxxxxxxxx");
  EXPECT_STREQ(second->Signal[1].FileName, "next.dat");
  EXPECT_EQ(second->Signal[1].Format, 212);
  EXPECT_EQ(double{second->Signal[1].ADCGain}, 100);
}

// ---- bounds -------------------------------------------------------------------------------

TEST(HeaderBounds, LongTokensAreCutAtTheirFields) {
  // 254 characters and the blank after them fill one piece of 255, so the 16 falls into the next
  // piece, which goes unused since the record declares one signal. Both names must come back
  // whole.
  const std::string longName = std::string(250, 'n') + ".dat";
  TempDir dir;
  HeaderPtr header = ParseText(dir, std::string(200, 'R') + " 1 360 100\n" + longName + " 16\n");
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header->RecordName, std::string(200, 'R').c_str());
  ASSERT_EQ(long{header->NumberOfSignals}, 1);
  EXPECT_STREQ(header->Signal[0].FileName, longName.c_str());
}

// Arbitrary bytes and very long tokens never write past a field: every text stays terminated
// inside its field and every count stays in range (AddressSanitizer catches any overflow).
TEST(HeaderBounds, DamagedHeadersStayWithinTheirFields) {
  // The seed is fixed, so a failure in some round can be repeated.
  std::mt19937 random(12345);
  const std::string valid =
      "100s/1 3 360 21600 12:00:00 01/02/2003\n"
      "100s.dat 212x2:3+4 200(5)/mV 11 1024 995 21537 0 MLII\n"
      "100s.dat 16 200 11 1024 1011 -3962 0 V5\n";
  TempDir dir;
  for (int round = 0; round < 300; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:  // a long run of one printable character: an over-long token
          // 1 to 400 characters from '!' to '~', so a run can be longer than a piece of 255 and
          // split its line.
          text.insert(at, std::string(1 + random() % 400, static_cast<char>(33 + random() % 94)));
          break;
        case 1:
          text.insert(at, 1, static_cast<char>(random() % 256));
          break;
        default:
          if (at < text.size()) text.erase(at, 1 + random() % 20);
          break;
      }
    }
    HeaderPtr header = ParseText(dir, text);
    // Refusing a damaged text is a valid outcome; the bounds apply to the headers that are
    // accepted.
    if (header == nullptr) continue;
    // strnlen returns the full field size when there is no terminator, so a smaller result proves
    // one inside the field.
    ASSERT_LT(strnlen(header->RecordName, sizeof header->RecordName), sizeof header->RecordName);
    ASSERT_LT(strnlen(header->BaseTime, sizeof header->BaseTime), sizeof header->BaseTime);
    ASSERT_LT(strnlen(header->BaseDate, sizeof header->BaseDate), sizeof header->BaseDate);
    ASSERT_GE(long{header->NumberOfSignals}, 0);
    ASSERT_LE(long{header->NumberOfSignals}, kMaxSignalCount);
    for (long i = 0; i < header->NumberOfSignals; ++i) {
      const WFDB_SIGNAL& s = header->Signal[i];
      ASSERT_LT(strnlen(s.FileName, sizeof s.FileName), sizeof s.FileName);
      // A line without a file name isn't counted as a signal, so a counted slot has one.
      ASSERT_NE(s.FileName[0], '\0');
      ASSERT_LT(strnlen(s.Description, sizeof s.Description), sizeof s.Description);
      ASSERT_GE(s.SamplesPerFrame, 1);
      ASSERT_GE(s.Skew, 0);
      ASSERT_GE(s.ByteOffset, 0);
      // Samples are divided by the gain to get physical values, so 0 must not get through; the
      // parser puts 200 in its place.
      ASSERT_NE(double{s.ADCGain}, 0);
    }
  }
}

// ---- start time ---------------------------------------------------------------

TEST(HeaderStartTime, ComesFromBaseTimeAndDate) {
  TempDir dir;
  HeaderPtr header = ParseText(dir, "r 0 360 100 12:30:15 25/12/2020\n");
  ASSERT_NE(header, nullptr);
  // mktime reads the fields as local time, with years from 1900 and months from 0, so 11 is
  // December. tm_isdst = 0 says standard time and keeps mktime from guessing.
  std::tm expected{};
  expected.tm_year = 2020 - 1900;
  expected.tm_mon = 11;
  expected.tm_mday = 25;
  expected.tm_hour = 12;
  expected.tm_min = 30;
  expected.tm_sec = 15;
  expected.tm_isdst = 0;
  EXPECT_EQ(GetRecordTime(header.get()), static_cast<int64_t>(std::mktime(&expected)));
  EXPECT_EQ(GetRecordTime(nullptr), 0);

  // A field filled by a host without a terminator is read only within its 16 bytes: read on
  // into BaseDate, the seconds would be 12 instead of 1.
  std::memcpy(header->BaseTime, "0:0:000000000001", sizeof header->BaseTime);
  std::strcpy(header->BaseDate, "2/3/2004");
  EXPECT_EQ(GetRecordTime(header.get()), GetRecordTimeFromText("0:0:000000000001", "2/3/2004"));
  // Shows that 1 and 12 seconds give different times; without it, the equality above could hold
  // for a read past the field as well.
  EXPECT_NE(GetRecordTime(header.get()), GetRecordTimeFromText("0:0:0000000000012", "2/3/2004"));
}

}  // namespace
