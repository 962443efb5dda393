// SOURCE arguments of the command-line host.
#include <gtest/gtest.h>

#include <string>

#include "Source.h"

namespace {

using Kind = Source::Kind;

TEST(CliSource, AcceptedForms) {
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
  for (const char* text : {"mit:", "sine:1", "sine:x:1", "sine:0:1", "rect:1.5:1:1", "rect:0:1:1",
                           "builtin:", "builtin:A+", "fixed:", "fixed:abc", "wav:x", "rec.txt",
                           "autocal:1", "sine:1:2:3", "square:inf:1", ""}) {
    Source source;
    std::string error;
    EXPECT_FALSE(ParseSource(text, source, error)) << text;
    EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
  }
}

}  // namespace
