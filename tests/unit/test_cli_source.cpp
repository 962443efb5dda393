// SOURCE arguments of the command-line host, and the checks of the file a record source names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Source.h"
#include "SourceFile.h"
#include "TempDir.h"

namespace {

using Kind = Source::Kind;

// A known prefix picks the kind; without one the file's extension does. Fields that a form does
// not use must stay empty or zero, which is why each row lists them all.
TEST(CliSource, AcceptedForms) {
  // For the pulses the width comes first and is the only whole number of milliseconds:
  // "rect:100:1:2" is 100 ms, then 1 Hz, then 2 mV.
  const struct {
    const char* text;
    Kind kind;
    const char* path;
    const char* name;
    const char* noise;
    double hz, mv;
    int ms;
  } cases[] = {
      {"mit:/data/100s.hea", Kind::Mit, "/data/100s.hea", "", "", 0, 0, 0},
      {"aha:rec.txt", Kind::Aha, "rec.txt", "", "", 0, 0, 0},
      {"cse:a:b.dcd", Kind::Cse, "a:b.dcd", "", "", 0, 0, 0},  // only the first ':' splits
      {"native:r.txt", Kind::Native, "r.txt", "", "", 0, 0, 0},
      {"edf:x.edf", Kind::Edf, "x.edf", "", "", 0, 0, 0},
      {"builtin:ANE20000", Kind::Builtin, "", "ANE20000", "", 0, 0, 0},
      {"builtin:CAL20000+N50", Kind::Builtin, "", "CAL20000", "N50", 0, 0, 0},
      {"sine:1.5:2", Kind::Sine, "", "", "", 1.5, 2, 0},
      {"triangle:2:-1", Kind::Triangle, "", "", "", 2, -1, 0},
      {"square:1:1", Kind::Square, "", "", "", 1, 1, 0},
      {"rect:100:1:2", Kind::Rect, "", "", "", 1, 2, 100},
      {"tripulse:40:2:1", Kind::TriPulse, "", "", "", 2, 1, 40},
      {"cal:2:1", Kind::Cal, "", "", "", 2, 1, 0},
      {"autocal", Kind::AutoCal, "", "", "", 0, 0, 0},
      {"fixed:-0.5", Kind::Fixed, "", "", "", 0, -0.5, 0},
      {"../shared/data/physionet/100s.hea", Kind::Mit, "../shared/data/physionet/100s.hea", "", "", 0, 0, 0},
      {"rec.edf", Kind::Edf, "rec.edf", "", "", 0, 0, 0},
      {"x.dcd", Kind::Cse, "x.dcd", "", "", 0, 0, 0},
      {"x.ecg", Kind::Aha, "x.ecg", "", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A new Source for each row keeps a path or a rate from the row before from hiding a field
    // that the parser failed to set.
    Source source;
    std::string error;
    ASSERT_TRUE(ParseSource(c.text, source, error)) << c.text << ": " << error;
    EXPECT_EQ(source.kind, c.kind) << c.text;
    EXPECT_EQ(source.path, c.path) << c.text;
    EXPECT_EQ(source.name, c.name) << c.text;
    EXPECT_EQ(source.noise, c.noise) << c.text;
    EXPECT_DOUBLE_EQ(source.hz, c.hz) << c.text;
    EXPECT_DOUBLE_EQ(source.mv, c.mv) << c.text;
    EXPECT_EQ(source.ms, c.ms) << c.text;
  }
}

TEST(CliSource, RefusedFormsNameTheInput) {
  // Some of these depend on two fields together: "tripulse:501:2:1" fails because one period at 2
  // Hz lasts 500 ms. "0x10" and " 5" are numbers to strtod, so a parser built on it alone would
  // let them through.
  for (const char* text : {"mit:", "sine:1", "sine:x:1", "sine:0:1", "rect:1.5:1:1", "rect:0:1:1",
                           "builtin:", "builtin:A+", "fixed:", "fixed:abc", "wav:x", "rec.txt",
                           "autocal:1", "sine:1:2:3", "square:inf:1", "",
                           // what the library would quietly round or clamp
                           "sine:100.5:1", "sine:0.004:1", "triangle:1:10.5", "rect:10:1:-11",
                           "sine:0x10:1", "sine: 5:1", "rect:1e9:1:1", "tripulse:501:2:1"}) {
    Source source;
    std::string error;
    EXPECT_FALSE(ParseSource(text, source, error)) << text;
    // The message must quote the argument whole, even the empty one as '', so that a user with
    // several sources can tell which was refused.
    EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
  }
  // The library's check gives the reason, in its words.
  Source source;
  std::string error;
  EXPECT_FALSE(ParseSource("rect:1e9:1:1", source, error));
  // The upper bound comes from the rate: 1 Hz has a period of 1000 ms. The width 1e9 is printed in
  // full, not as it was typed.
  EXPECT_EQ(error, "source 'rect:1e9:1:1': pulse width 1000000000 ms is outside 1..1000 ms, the "
                   "period of 1 Hz.");
  // The library reads names as C strings, where a NUL would end "ANE20000" early.
  EXPECT_FALSE(ParseSource(std::string("builtin:ANE20000\0", 17), source, error));
  // The length 17 counts 8 characters of "builtin:", 8 of the name and the NUL; without it the
  // string would end before the NUL and the source would be accepted. The message shows the NUL as
  // a visible \0.
  EXPECT_EQ(error, "source 'builtin:ANE20000\\0' holds a NUL character.");
}

// The limits belong to the allowed range: 0.01 and 100 Hz, -10 and 10 mV. An amplitude of zero is
// accepted too.
TEST(CliSource, AcceptsTheLibrarysLimits) {
  for (const char* text : {"sine:100:10", "sine:0.01:-10", "square:50:0"}) {
    Source source;
    std::string error;
    EXPECT_TRUE(ParseSource(text, source, error)) << text << ": " << error;
  }
}

// The file behind a record source: what is said before the library could only answer null.
TEST(CliSourceFile, ChecksTheFileAndItsName) {
  TempDir dir("rheo-cli-source");
  // All the files hold the same "x", which is no valid record of any kind. The rows that succeed
  // therefore show that only the name and the type of file are judged here, not the contents.
  for (const char* name : {"100s.hea", "rec.TXT", "rec.ecg.bak", "x.edf", "x.edf.gz", "beat.dcd"})
    std::ofstream(dir.File(name)) << "x\n";
  const std::string d = dir.Path();
  // The name rules differ by kind: "rec.ecg.bak" passes for AHA, where the extension may stand
  // anywhere, while "x.edf.gz" fails because EDF needs it at the end. For "/101" the message names
  // the path as given, without the .hea that is added to find "100s".
  const struct {
    Kind kind;
    std::string path;
    std::string resolved;  // empty: refused with error
    std::string error;
  } cases[] = {
      {Kind::Mit, d + "/100s.hea", d + "/100s.hea", ""},
      {Kind::Mit, d + "/100s", d + "/100s.hea", ""},  // a record named without .hea
      {Kind::Mit, d + "/rec.TXT", "", "'" + d + "/rec.TXT' is not a WFDB header file: its name "
                                      "does not end in .hea."},
      {Kind::Mit, d + "/101", "", "'" + d + "/101' does not exist."},
      {Kind::Aha, d + "/rec.TXT", d + "/rec.TXT", ""},  // any case, anywhere, as the loader reads it
      {Kind::Aha, d + "/rec.ecg.bak", d + "/rec.ecg.bak", ""},
      {Kind::Aha, d + "/beat.dcd", "", "'" + d + "/beat.dcd' is neither an AHA text file (.txt) "
                                       "nor an AHA binary file (.ecg)."},
      {Kind::Edf, d + "/x.edf", d + "/x.edf", ""},
      {Kind::Edf, d + "/x.edf.gz", "", "'" + d + "/x.edf.gz' is not an EDF file: its name does "
                                       "not end in .edf."},
      {Kind::Cse, d + "/rec.TXT", d + "/rec.TXT", ""},  // CSE and native text take any name
      {Kind::Native, d, "", "'" + d + "' is a directory, not a file."},
      {Kind::Cse, "/dev/null", "", "'/dev/null' is not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Source source;
    // The source is filled by hand, not parsed, so a kind can be paired with a path whose
    // extension would have picked another.
    source.kind = c.kind;
    source.path = c.path;
    std::string path, error;
    EXPECT_EQ(ResolveRecordFile(source, path, error), !c.resolved.empty());
    if (!c.resolved.empty()) {
      EXPECT_EQ(path, c.resolved);
    }
    // This is compared on success too: error starts empty in each pass and must still be empty
    // when the file is accepted.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
