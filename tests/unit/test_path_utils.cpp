// Tests of the record library's trimming, path, rate reduction and record time helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "platform/Refusal.h"
#include "platform/TextHelpers.h"
#include "wfdb/Utils.h"

namespace {

// ---- trimming ----------------------------------------------------------------------------

TEST(StringTrim, RemovesWhiteSpaceFromTheRequestedSides) {
  // The vertical tab and form feed count as white space along with the space, tab and line ends.
  // White space inside the text stays, as in "a b", and a text of nothing but white space becomes
  // empty from either side.
  const struct {
    const char* text;
    const char* right;
    const char* left;
    const char* both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {" \t a b \r\n", " \t a b", "a b \r\n", "a b"},
      {"abc", "abc", "abc", "abc"},
      {"\vx", "\vx", "x", "x"},
      {"x\f", "x", "x\f", "x"},
  };
  for (const auto& c : cases) {
    // The functions trim in place, so each one gets its own copy of the text.
    char right[32], left[32], both[32];
    std::strcpy(right, c.text);
    std::strcpy(left, c.text);
    std::strcpy(both, c.text);
    StringTrimRight(right);
    StringTrimLeft(left);
    StringTrim(both);
    EXPECT_STREQ(right, c.right) << '"' << c.text << '"';
    EXPECT_STREQ(left, c.left) << '"' << c.text << '"';
    EXPECT_STREQ(both, c.both) << '"' << c.text << '"';
  }
}

// ---- path functions ----------------------------------------------------------------------

TEST(PathAppend, PutsOneSeparatorBetweenDirectoryAndName) {
  // Only the end of the directory decides whether a separator is added: a slash or a backslash
  // there is enough, and an empty directory gets none. The start of the name is not looked at, so
  // "dir" and "/x" give "dir//x", and an empty name still leaves "a/b/".
  const struct {
    const char* directory;
    const char* more;
    const char* expected;
  } cases[] = {
      {"", "x.hea", "x.hea"},     {"dir", "x.hea", "dir/x.hea"},   {"dir/", "x.hea", "dir/x.hea"},
      {"dir\\", "x.hea", "dir\\x.hea"}, {"/", "x", "/x"},          {"dir", "/x", "dir//x"},
      {"a/b", "", "a/b/"},
  };
  for (const auto& c : cases) {
    // The result is built in this buffer, so it must have room for both parts, a separator and the
    // terminator.
    char path[256] = {};
    char more[256] = {};
    std::strcpy(path, c.directory);
    std::strcpy(more, c.more);
    PathAppend(path, more);
    EXPECT_STREQ(path, c.expected) << c.directory << " + " << c.more;
  }
}

TEST(PathFindFileName, PointsIntoThePathAtTheName) {
  // A slash at the very end starts no new name: "a/b/" gives offset 2, which is "b/", and "/"
  // alone gives 0.
  const struct {
    const char* path;
    size_t offset;
  } cases[] = {
      {"", 0}, {"x", 0}, {"/", 0}, {"/data/rec/100.hea", 10}, {"100.hea", 0},
      {"a/b/", 2}, {"/x", 1}, {"dir/file.dat", 4},
  };
  // Compares addresses, not text: the result must point into the caller's own string.
  for (const auto& c : cases) EXPECT_EQ(PathFindFileName(c.path), c.path + c.offset) << c.path;
}

TEST(PathFindExtension, PointsAtTheLastDotOrTheTerminator) {
  // The search does not stop at a slash, so a dot in a folder's name counts when the file has
  // none: "/data/rec.old/file" gives ".old/file".
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/data/rec.old/file", ".old/file"}, {"/data/file", ""}, {"", ""},
      {"a.b.dat", ".dat"}, {"name.", "."}, {"/data/100.hea", ".hea"},
  };
  for (const auto& c : cases) {
    const char* result = PathFindExtension(c.path);
    // The expected address is counted back from the terminator: "a.b.dat" has 7 characters and
    // ".dat" has 4, which gives offset 3. An empty extension gives the terminator itself.
    EXPECT_EQ(result, c.path + std::strlen(c.path) - std::strlen(c.extension)) << c.path;
  }
}

TEST(GetPathName, GivesTheDirectoryWithoutItsSeparator) {
  // The limit is on the directory alone, 255 characters and a terminator. A long file name, with
  // or without a directory before it, is therefore accepted.
  const std::string longName(300, 'n');
  const std::string longFileName = "a/" + std::string(260, 'n');
  const std::string directoryOfLimit = std::string(255, 'd') + "/file";
  const std::string directoryPastLimit = "a/" + std::string(260, 'n') + "/file";
  const std::string noSlashWithinLimit = std::string(260, 'n') + "/file";
  const struct {
    std::string path;
    std::string expected;
    bool fits;
  } cases[] = {
      {"/data/rec/100.hea", "/data/rec", true},
      {"100.hea", "./", true},
      {"", "./", true},
      {"/100.hea", "", true},
      {"data/", "data", true},
      {longName, "./", true},
      {longFileName, "a", true},
      {directoryOfLimit, std::string(255, 'd'), true},
      // Cut to 255 characters these would name a parent folder, or the current one.
      {directoryPastLimit, "", false},
      {noSlashWithinLimit, "", false},
  };
  for (const auto& c : cases) {
    // The first 256 bytes are the function's to write; the x's after them show any write past
    // that.
    char buffer[512];
    std::memset(buffer, 0, 256);
    std::memset(buffer + 256, 'x', sizeof buffer - 256);
    // Cleared for each case, or a refusal left by the one before would be read as this one's.
    SetRefusal(Refusal::None);
    EXPECT_EQ(GetPathName(c.path.c_str(), buffer), c.fits) << c.path;
    EXPECT_EQ(LastRefusal(), c.fits ? Refusal::None : Refusal::PathTooLong) << c.path;
    // A refused path leaves an empty string, which "/100.hea" also gives with success, so only the
    // return value tells the two apart.
    EXPECT_EQ(std::string(buffer), c.expected) << c.path;
    EXPECT_EQ(std::string(buffer + 256, sizeof buffer - 256), std::string(256, 'x'))
        << "wrote past 256 bytes for " << c.path;
  }
}

TEST(GetRecordName, GivesTheNameCutTo15CharactersThenAtItsLastDot) {
  // The order of the two cuts shows in the long names: "abcdefghijklm.hea" is first cut to
  // "abcdefghijklm.h" and then at its dot, while "abcdefghijklmnopq.hea" loses its dot in the
  // first cut and keeps 15 letters.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/data/rec/100.hea", "100"},         {"/tmp/a.b.dat", "a.b"},
      {"100", "100"},                       {"dir/.hidden", ""},
      {"abcdefghijklmnopq.hea", "abcdefghijklmno"},
      {"abcdefghijklm.hea", "abcdefghijklm"}, {"a.b", "a"},
  };
  for (const auto& c : cases) {
    char buffer[24];
    std::memset(buffer, 'x', sizeof buffer);
    buffer[0] = '\0';
    GetRecordName(c.path, buffer);
    EXPECT_STREQ(buffer, c.expected) << c.path;
    // Everything after the name up to the end of the 16-byte field is cleared, nothing beyond.
    if (std::strchr(c.path, '.') != nullptr) {
      for (size_t i = std::strlen(c.expected); i < 16; ++i) {
        EXPECT_EQ(buffer[i], '\0') << c.path << " @" << i;
      }
    }
    EXPECT_EQ(std::string(buffer + 16, 8), std::string(8, 'x')) << c.path;
  }
}

TEST(DeleteFile, RemovesTheFileAndIgnoresMissingOnes) {
  // mkstemp writes the name it chose over the X's, so this must be a writable array.
  char pattern[] = "/tmp/rheo-delete-XXXXXX";
  const int descriptor = mkstemp(pattern);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  DeleteFile(pattern);
  EXPECT_FALSE(std::filesystem::exists(pattern));
  DeleteFile(pattern);  // already gone: nothing to report
}

// ---- gcd ---------------------------------------------------------------------------------

// The reduction done one subtraction at a time; only usable where the ratio is small.
double SubtractionGcd(double x, double y) {
  // Taken once from the starting values, so it does not shrink as they do. With 250 and 100 it is
  // 0.1, and the pair goes 150, 100, then 50, 100, then 50, 50.
  const double tolerance = 0.001 * std::fmin(x, y);
  for (;;) {
    if (x > y && x - y > tolerance) {
      x -= y;
    } else if (y > x && y - x > tolerance) {
      y -= x;
    } else {
      return x;
    }
  }
}

TEST(Gcd, FindsCommonRates) {
  // Rates closer than a thousandth of the smaller count as equal, and the first argument is
  // returned as it is: 100 and 100.05 give 100, and swapped they give 100.05.
  const struct {
    double x, y, expected;
  } cases[] = {
      {250, 100, 50}, {100, 250, 50}, {500, 360, 20}, {128, 200, 8},  {1000, 1, 1},
      {5, 5, 5},      {100, 100.05, 100}, {100.05, 100, 100.05}, {1.0, 0.3, 0.1},
  };
  for (const auto& c : cases) EXPECT_NEAR(gcd(c.x, c.y), c.expected, 1e-9) << c.x << ", " << c.y;
}

TEST(Gcd, MatchesStepBySubtraction) {
  const struct {
    double x, y;
  } cases[] = {
      {1000, 0.3}, {360, 250}, {257, 100}, {1, 0.001234}, {48000, 44100}, {0.7, 12.9}, {3e3, 7},
  };
  for (const auto& c : cases) {
    const double expected = SubtractionGcd(c.x, c.y);
    // The allowed error grows with the larger rate, as does the rounding error of the
    // subtractions.
    EXPECT_NEAR(gcd(c.x, c.y), expected, 1e-9 * std::fmax(c.x, c.y)) << c.x << ", " << c.y;
  }
}

TEST(Gcd, ReturnsForHugeRatios) {
  // Subtracting step by step would never end here: 1e9 - 1e-9 rounds back to 1e9.
  const struct {
    double x, y;
  } cases[] = {{1e9, 1e-9}, {1e-9, 1e9}, {1e300, 1e-300}, {DBL_MAX, DBL_MIN}, {DBL_MIN, DBL_MAX}};
  for (const auto& c : cases) {
    const double result = gcd(c.x, c.y);
    const double smaller = std::fmin(c.x, c.y);
    // A remainder is kept only if it exceeds the tolerance, a thousandth of the smaller rate, and
    // the value returned may exceed the smaller rate by that tolerance at most.
    EXPECT_GT(result, 0.001 * smaller) << c.x << ", " << c.y;
    EXPECT_LE(result, 1.001 * smaller) << c.x << ", " << c.y;
  }
}

TEST(Gcd, ReturnsZeroWithoutAPositiveFiniteRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y;
  } cases[] = {{0, 1}, {1, 0}, {0, 0}, {-1, 5}, {5, -1}, {-2, -4}, {nan, 1},
               {1, nan}, {inf, 1}, {1, inf}, {-inf, 1}};
  for (const auto& c : cases) EXPECT_EQ(gcd(c.x, c.y), 0.0) << c.x << ", " << c.y;
}

// ---- GetRecordTimeFromText ---------------------------------------------------------------

// Runs each test in a fixed time zone; each test is its own process, so changing TZ is local.
class RecordTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Kept apart from the text because an unset TZ and an empty one mean different things.
    hadZone_ = old != nullptr;
    // Copied, since the setenv in UseZone may invalidate the pointer getenv returned.
    if (hadZone_) oldZone_ = old;
    UseZone("UTC0");
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Times before 1901 do not fit a 32-bit time_t; the conversion then fails and gives 0.
  static int64_t Representable(int64_t seconds) {
    // With a 64-bit time_t the value passes unchanged. With 32 bits, k1900 lies below INT32_MIN
    // and becomes 0.
    if (sizeof(std::time_t) < sizeof(int64_t) &&
        (seconds < INT32_MIN || seconds > INT32_MAX)) {
      return 0;
    }
    return seconds;
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

// 70 years with 17 leap days are 25567 days of 86400 seconds.
constexpr int64_t k1900 = -2208988800;  // 1900-01-01 00:00:00 UTC
constexpr int64_t kDay = 86400;

TEST_F(RecordTimeTest, ReadsTimeAndDateFieldsWithDefaultsForMissingOnes) {
  // Dates are day/month/year. Missing or unreadable fields fall back to midnight, 1 January and
  // 1900, so "15/3" is 31 + 28 + 14 = 73 days after k1900. The last case is a real time whose
  // value, -1, is also what mktime returns on failure.
  const struct {
    const char* time;
    const char* date;
    int64_t expected;
  } cases[] = {
      {nullptr, nullptr, k1900},
      {"", "", k1900},
      {"12:30:15", "25/12/2020", 1608899415},
      {"8:9:10", "29/2/2000", 951811750},
      {"7", "", k1900 + 7 * 3600},
      {"1:2", nullptr, k1900 + 3600 + 120},
      {"", "15/3", k1900 + 73 * kDay},
      {"ab:cd", "xx", k1900},
      {"0:0:0", "1/1/1970", 0},
      {"23:59:59", "31/12/1969", -1},
  };
  for (const auto& c : cases) {
    // Null is replaced for the message because streaming a null char pointer is undefined.
    EXPECT_EQ(GetRecordTimeFromText(c.time, c.date), Representable(c.expected))
        << (c.time ? c.time : "(null)") << " " << (c.date ? c.date : "(null)");
  }
}

TEST_F(RecordTimeTest, ReadsLocalStandardTimeEvenInSummer) {
  // Five hours behind UTC, with daylight time from the second Sunday in March to the first Sunday
  // in November.
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  // 12:00 standard time at UTC-5, not 12:00 daylight time at UTC-4.
  EXPECT_EQ(GetRecordTimeFromText("12:00:00", "1/7/2020"), 1593622800);
  // Both dates give 17:00 UTC, so summer and winter use the same offset.
  EXPECT_EQ(GetRecordTimeFromText("12:00:00", "1/1/2020"), 1577898000);
}

// 0 is also the correct result for 1/1/1970, so the value alone does not tell a caller that the
// conversion failed.
TEST_F(RecordTimeTest, UnrepresentableTimeGivesZero) {
  EXPECT_EQ(GetRecordTimeFromText("0:0:0", "1/2147483647/2147483647"), 0);
  EXPECT_EQ(GetRecordTimeFromText("0:0:0", "1/1/-2147483647"), 0);
}

}  // namespace
