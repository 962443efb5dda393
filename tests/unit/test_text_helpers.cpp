// Tests of the bounded copy, tokeniser, 16-bit sign conversion and memory line reader.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/TextHelpers.h"

namespace {

// Runs tables of cases through the text helpers, checking what they return and also which memory
// they touch. The copy and line tests surround the declared size with known bytes, the token test
// starts from a list that already holds an entry, and ReadAllLines calls ReadTextLine repeatedly
// while the call itself moves the cursor forward. GoogleTest finds the PrintTo overloads by
// argument type and uses them to show a failing case. kWhole, passed as a count, puts no limit of
// its own on a copy.
constexpr unsigned long kWhole = ULONG_MAX;

// ---- strncpy_s ---------------------------------------------------------------------------

struct CopyCase {
  // The size told to strncpy_s, not the real size of the test's buffer, which is always 40.
  unsigned long destinationSize;
  const char* source;
  unsigned long count;
  int result;
  const char* expected;  // content of the destination afterwards
};

// Streams source as text, so a CopyCase must not hold a null source; null pointers have their own
// test below.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << "size " << c.destinationSize << ", \"" << c.source << "\", count " << c.count;
}

class StrncpySTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StrncpySTest, CopiesWholeTextOrLeavesDestinationUntouched) {
  const CopyCase& c = GetParam();
  // Larger than the largest declared size in the table (16), so a write past that size still lands
  // inside the array, where the comparison finds it.
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  std::strcpy(buffer, "previous");
  char before[sizeof buffer];
  // Taken after "previous" is in place, so the two arrays start out identical.
  std::memcpy(before, buffer, sizeof buffer);

  EXPECT_EQ(strncpy_s(buffer, c.destinationSize, c.source, c.count), c.result);
  EXPECT_STREQ(buffer, c.expected);
  // Nothing beyond the declared destination size may change.
  EXPECT_EQ(std::memcmp(buffer + c.destinationSize, before + c.destinationSize,
                        sizeof buffer - c.destinationSize),
            0);
}

// A copy succeeds when the characters to copy plus the terminator fit. With count 3, "abcdef"
// needs 4 bytes, so size 4 gives "abc" and size 3 is refused. A count above the text's length
// copies just the text, and size 0 is refused even for count 0, as there is no room for the
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrncpySTest,
    ::testing::Values(CopyCase{16, "abcdefghijklmno", kWhole, 0, "abcdefghijklmno"},
                      CopyCase{16, "abcdefghijklmnop", kWhole, -1, "previous"},
                      CopyCase{16, "", kWhole, 0, ""},
                      CopyCase{1, "", kWhole, 0, ""},
                      CopyCase{1, "a", kWhole, -1, "previous"},
                      CopyCase{16, "abc", 0, 0, ""},
                      CopyCase{16, "abcdef", 3, 0, "abc"},
                      CopyCase{4, "abcdef", 3, 0, "abc"},
                      CopyCase{3, "abcdef", 3, -1, "previous"},
                      CopyCase{16, "ab", 5, 0, "ab"},
                      CopyCase{0, "a", kWhole, -1, "previous"},
                      CopyCase{0, "a", 0, -1, "previous"}));

TEST(StrncpyS, RefusesNullPointers) {
  char buffer[16] = "previous";
  EXPECT_EQ(strncpy_s(nullptr, 16, "abc", kWhole), -1);
  EXPECT_EQ(strncpy_s(buffer, sizeof buffer, nullptr, kWhole), -1);
  // A count of 0 does not excuse a null source, although no character would be read from it.
  EXPECT_EQ(strncpy_s(buffer, sizeof buffer, nullptr, 0), -1);
  EXPECT_STREQ(buffer, "previous");
}

// ---- StringToken -------------------------------------------------------------------------

struct TokenCase {
  const char* text;
  const char* delimiters;
  // The pieces expected after the "kept" entry that the list already holds.
  std::vector<std::string> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" split at \"" << c.delimiters << '"';
}

class StringTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(StringTokenTest, AppendsNonEmptyPiecesInOrder) {
  const TokenCase& c = GetParam();
  std::string text = c.text;
  // StringToken gets a writable copy with its own terminator, so a change to the text would be
  // possible and can be detected.
  std::vector<char> writable(text.begin(), text.end());
  writable.push_back('\0');

  std::list<std::string> tokens{"kept"};
  StringToken(writable.data(), c.delimiters, tokens);

  std::vector<std::string> expected{"kept"};
  expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
  EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), expected);
  // The string built from data() stops at the first NUL, so a delimiter overwritten with NUL, as
  // strtok does, would show up as a shorter text.
  EXPECT_EQ(std::string(writable.data()), text) << "the text itself must not change";
}

// The delimiters are a set of single characters, not a sequence: ", a,, ,b , " split at ", " gives
// just a and b. With no delimiters the whole text is one piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringTokenTest,
    ::testing::Values(TokenCase{", a,, ,b , ", ", ", {"a", "b"}},
                      TokenCase{"", ", ", {}},
                      TokenCase{",,, ", ", ", {}},
                      TokenCase{"abc", ", ", {"abc"}},
                      TokenCase{"1 \t2\r3\r", " \t\r", {"1", "2", "3"}},
                      TokenCase{"-12.5\t 7", " \t\r", {"-12.5", "7"}},
                      TokenCase{"a b", "", {"a b"}}));

// ---- ToInt16 -----------------------------------------------------------------------------

TEST(ToInt16, KeepsTheBitsOfA16BitValue) {
  // Values from 32768 up come back 65536 lower, for example 40000 - 65536 = -25536.
  const struct {
    int value;
    int16_t expected;
  } cases[] = {{0, 0},           {1, 1},           {32767, 32767}, {32768, -32768},
               {0x8001, -32767}, {40000, -25536}, {0xFFFE, -2},   {0xFFFF, -1}};
  for (const auto& c : cases) EXPECT_EQ(ToInt16(c.value), c.expected) << c.value;
}

// ---- ReadTextLine ------------------------------------------------------------------------

constexpr size_t kGuard = 8;

// Reads every line of data with a line buffer of the given size, checking on each call that no
// byte past size is written and that the buffer is left zero-filled when no line is returned.
std::vector<std::string> ReadAllLines(const std::string& data, unsigned long size) {
  // No terminator is added, so the reader has to stop at end rather than at a NUL.
  std::vector<unsigned char> bytes(data.begin(), data.end());
  unsigned char* cursor = bytes.data();
  unsigned char* end = bytes.data() + bytes.size();
  // The extra kGuard bytes keep their '#' unless a call writes past size.
  std::vector<char> line(size + kGuard, '#');
  std::vector<std::string> lines;
  // The limit turns a reader that never reaches the end into a test failure instead of an endless
  // loop.
  for (int call = 0; call < 100; ++call) {
    const bool read = ReadTextLine(cursor, end, line.data(), size);
    for (size_t i = size; i < line.size(); ++i) EXPECT_EQ(line[i], '#') << "wrote past size";
    EXPECT_TRUE(cursor >= bytes.data() && cursor <= end);
    if (!read) {
      for (size_t i = 0; i < size; ++i) EXPECT_EQ(line[i], '\0') << "byte " << i;
      EXPECT_EQ(cursor, end);
      return lines;
    }
    lines.emplace_back(line.data());
  }
  ADD_FAILURE() << "ReadTextLine never reported the end of the data";
  return lines;
}

struct LineCase {
  // Also becomes the test's name through the generator below, so it has to be unique and free of
  // spaces.
  const char* name;
  std::string data;
  // Counts the terminator: size 4 leaves room for three characters.
  unsigned long size;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name << ", size " << c.size; }

class ReadTextLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadTextLineTest, ReturnsNonBlankLinesTrimmedOnTheRight) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ReadAllLines(c.data, c.size), c.lines);
}

// The part of a line that does not fit is dropped, not returned as the next line: "abcdef" at size
// 4 gives "abc", then "xyz". Trimming comes after the cut, so "ab  cdef" at size 5 is cut to "ab
// " and becomes "ab". CR and LF each end a line by themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTextLineTest,
    ::testing::Values(
        LineCase{"BlankLinesAndCrLf", "\r\n  \r\nabc  \r\ndef", 256, {"abc", "def"}},
        LineCase{"LongLineCutAtSize", "abcdef\nxyz", 4, {"abc", "xyz"}},
        LineCase{"CutThenTrimmed", "ab  cdef\n", 5, {"ab"}},
        LineCase{"OnlyWhiteSpace", " \t\r\n\n\r \v\f ", 256, {}},
        LineCase{"Empty", "", 256, {}},
        LineCase{"LeadingSpaceKept", "  lead\t \n", 256, {"  lead"}},
        LineCase{"CrOnlyAndLfOnly", "a\rb\n\r\rc\n", 256, {"a", "b", "c"}},
        LineCase{"ExactFit", "abc\r\nabcd", 4, {"abc", "abc"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ReadTextLine, LeavesCursorOnTheTerminatorAndClearsTheOldLine) {
  std::string data = "first line\r\nx\n";
  std::vector<unsigned char> bytes(data.begin(), data.end());
  unsigned char* cursor = bytes.data();
  char line[32];

  ASSERT_TRUE(ReadTextLine(cursor, bytes.data() + bytes.size(), line, sizeof line));
  EXPECT_STREQ(line, "first line");
  EXPECT_EQ(cursor - bytes.data(), 10);  // on the CR

  // The CR and LF are skipped as two empty lines; nothing of the longer first line remains.
  ASSERT_TRUE(ReadTextLine(cursor, bytes.data() + bytes.size(), line, sizeof line));
  EXPECT_STREQ(line, "x");
  // Checks the whole buffer, because a terminator alone would leave "rst line" behind it.
  for (size_t i = 1; i < sizeof line; ++i) EXPECT_EQ(line[i], '\0') << "byte " << i;
  // The x is at offset 12, so the cursor rests on the final LF.
  EXPECT_EQ(cursor - bytes.data(), 13);
}

}  // namespace
