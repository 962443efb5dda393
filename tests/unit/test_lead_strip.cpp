// The strip and table writers of tools/common: a trace drawn with fewer points still passes within
// a hair of every column's lowest and highest sample, a heading too long for the page is cut at
// its edge, the table's numbers are printf's, and an output file left uncommitted leaves nothing
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "LeadStrip.h"
#include "StripLayout.h"
#include "TempDir.h"
#include "TextFile.h"
#include "TraceColumns.h"

namespace {

constexpr double kRate = 1000;

// The points of the trace polyline in the group of the panel named lead.
std::vector<Point> TracePoints(const std::string& svg, const std::string& lead) {
  std::vector<Point> points;
  const size_t group = svg.find("data-lead=\"" + lead + "\"");
  const size_t trace = svg.find("class=\"trace\"", group);
  const size_t begin = svg.find("points=\"", trace);
  if (group == std::string::npos || begin == std::string::npos) return points;
  const size_t end = svg.find('"', begin + 8);
  const std::string list = svg.substr(begin + 8, end - begin - 8);
  double x = 0, y = 0;
  int used = 0;
  for (const char* p = list.c_str(); std::sscanf(p, "%lf,%lf%n", &x, &y, &used) == 2; p += used)
    points.emplace_back(x, y);
  return points;
}

TEST(LeadStripTest, FewerTracePointsStillPassEveryColumnsExtremes) {
  // II: a noisy ECG-like wave with sharp spikes; III: flat; V1: a steady slope.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 0.01);
  LeadSamples samples(10000);
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    samples[n].time = t;
    samples[n].mv[1] = 0.3 * std::sin(2 * M_PI * t) + noise(random) + (n % 800 < 3 ? 1.5 : 0);
    samples[n].mv[2] = 0;
    samples[n].mv[6] = 0.1 * t - 0.5;
  }
  Strip strip;
  strip.samples = &samples;
  strip.seconds = 10;
  strip.options.layout = StripLayout::Rows12x1;
  strip.options.gain = 5;  // the whole wave stays on the paper
  std::string svg, error;
  ASSERT_TRUE(RenderStripSvg(strip, svg, error)) << error;

  const StripPage page = LayOutStrip(0, 10, strip.options)[0];
  for (const int lead : {1, 2, 6}) {
    SCOPED_TRACE(kLeadNames[lead]);
    const StripPanel& panel = page.panels[static_cast<size_t>(lead)];
    const std::vector<Point> drawn = TracePoints(svg, kLeadNames[lead]);
    ASSERT_GT(drawn.size(), 1u);
    // Each 0.1 mm column's lowest and highest sample: within the 0.005 mm left-out tolerance of
    // the line drawn, and the SVG's two decimals (half of 0.01 mm on each axis).
    const double tolerance = 0.005 + std::hypot(0.005, 0.005) + 1e-9;
    for (const size_t n : ColumnExtremes(samples, lead, strip.options.speed)) {
      const Point at{panel.x + samples[n].time * strip.options.speed,
                     panel.baseline - samples[n].mv[lead] * strip.options.gain};
      ASSERT_LE(DistanceToLines({drawn}, at), tolerance) << "sample " << n;
    }
  }
  // A straight trace needs few points: the 2500 columns of III and V1 take a handful each.
  EXPECT_LT(TracePoints(svg, "III").size(), 100u);
  EXPECT_LT(TracePoints(svg, "V1").size(), 100u);
  EXPECT_GT(TracePoints(svg, "II").size(), 1000u) << "the noisy wave keeps its detail";
}

// The text of the heading line of the given class.
std::string HeadingText(const std::string& svg, const std::string& cls) {
  const size_t at = svg.find("class=\"" + cls + "\"");
  const size_t begin = svg.find('>', at);
  if (at == std::string::npos || begin == std::string::npos) return "";
  return svg.substr(begin + 1, svg.find('<', begin) - begin - 1);
}

TEST(LeadStripTest, LongHeaderCommentsAreCutAtThePapersEdge) {
  LeadSamples samples(1000);
  for (size_t n = 0; n < samples.size(); ++n) samples[n].time = static_cast<double>(n) / kRate;
  Strip strip;
  strip.samples = &samples;
  strip.seconds = 1;
  const double width = GeometryOf(strip.options).paperWidth;
  const size_t fits = static_cast<size_t>(width / (0.55 * 2.8));
  struct Case {
    const char* name;
    std::string device;
    std::string shown;
  } cases[] = {
      {"short", "age: 81; sex: female", "age: 81; sex: female"},
      {"exactly what fits", std::string(fits, 'a'), std::string(fits, 'a')},
      {"one character more", std::string(fits + 1, 'a'), std::string(fits - 3, 'a') + "..."},
      // Two-byte characters are counted, and cut, as one.
      {"accented", "\xc3\xa9" + std::string(fits, 'a'),
       "\xc3\xa9" + std::string(fits - 4, 'a') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strip.device = c.device;
    std::string svg, error;
    ASSERT_TRUE(RenderStripSvg(strip, svg, error)) << error;
    EXPECT_EQ(HeadingText(svg, "made"), c.shown);
  }
}

TEST(LeadStripTest, TableNumbersAreThoseOfPrintf) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> mv(-10, 10);
  std::vector<double> values = {0,      -0.0,    -0.0004, 0.0005, -0.0005, 0.0015, 2.5e-7,
                                -1e-12, 123.4565, 1e30,   -1e45,   NAN,     -INFINITY};
  for (int n = 0; n < 2000; ++n) values.push_back(mv(random));
  for (const int precision : {0, 3, 6, 15}) {
    SCOPED_TRACE(precision);
    LeadSamples samples;
    for (const double value : values) {
      LeadSample sample;
      sample.time = std::fabs(value) < 1e6 ? std::fabs(value) : 1;
      sample.mv.fill(value);
      samples.push_back(sample);
    }
    std::string table;
    AppendLeadCsv(samples, precision, table);
    std::string expected;
    auto printed = [](double value, int decimals) {
      std::vector<char> text(
          static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)) + 1);
      std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
      std::string shown = text.data();
      if (shown.size() > 1 && shown[0] == '-' &&
          shown.find_first_not_of("0.", 1) == std::string::npos)
        shown.erase(0, 1);  // the table writes no "-0.000"
      return shown;
    };
    for (const LeadSample& sample : samples) {
      expected += printed(sample.time, 6);
      for (const double value : sample.mv) {
        expected += ',';
        expected += printed(value, precision);
      }
      expected += '\n';
    }
    EXPECT_EQ(table, expected);
  }
  EXPECT_EQ(LeadCsvHeader(), "time,I,II,III,aVR,aVL,aVF,V1,V2,V3,V4,V5,V6\n");
}

TEST(LeadStripTest, AnOutputFileLeftUncommittedLeavesNothing) {
  TempDir dir("rheo-lead-strip");
  const std::string path = dir.File("out.csv");
  std::string error;
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    ASSERT_TRUE(file.Write(std::string(1 << 20, 'x')));  // more than one block: part is on disk
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file beside the name either";
  OutputFile file;
  ASSERT_TRUE(file.Open(path, error) && file.Write("a,b\n") && file.Commit(error)) << error;
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

}  // namespace
