// A strip's PDF read back: every cross-reference entry of the document and of the update that puts
// the drawing beneath cairo's text points at its object, and the trace drawn in each page's content
// passes every 0.1 mm column's lowest and highest sample, for a table of small strips (a spike of
// one sample, a flat line, a step, the page's first and last sample, a gap whose held value must
// not be drawn, noise). A document of cairo's not as the update expects is refused, and a sink that
// fails is reported.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LeadStrip.h"
#include "StripLayout.h"
#include "TraceColumns.h"

#ifndef RHEO_TEST_PDF_CANVAS
TEST(PdfStripTest, NeedsCairo) { GTEST_SKIP() << "built without cairo: no PDF"; }
#else
#include "PdfCanvas.h"
#include "PdfUnderlay.h"

namespace {

constexpr double kRate = 1000;
constexpr int kLead = 1;  // II
constexpr double kPointsPerMm = 72.0 / 25.4;

struct Pdf {
  std::map<long, size_t> objects;  // the newest entry of each object: its offset
  std::string problem;             // empty when every entry points at its object
};

// Follows the cross-reference sections from the last one back through /Prev.
Pdf ReadXref(const std::string& pdf) {
  Pdf read;
  size_t at = pdf.rfind("startxref");
  if (at == std::string::npos) return {{}, "no startxref"};
  long section = strtol(pdf.c_str() + at + 9, nullptr, 10);
  while (section > 0) {
    if (pdf.compare(static_cast<size_t>(section), 4, "xref") != 0) return {{}, "no xref at offset"};
    const char* p = pdf.c_str() + section + 5;
    char* end = nullptr;
    for (long first; (first = strtol(p, &end, 10)), end != p && *end == ' ';) {
      const long count = strtol(end, &end, 10);
      p = end + 1;
      for (long n = 0; n < count; ++n, p += 20) {
        const size_t offset = strtoul(p, nullptr, 10);
        if (p[17] != 'n' || read.objects.count(first + n)) continue;
        const std::string head = std::to_string(first + n) + " 0 obj";
        if (pdf.compare(offset, head.size(), head) != 0) return {{}, "entry of " + head};
        read.objects[first + n] = offset;
      }
    }
    const size_t trailer = static_cast<size_t>(p - pdf.c_str());
    const size_t prev = pdf.find("/Prev ", trailer), close = pdf.find(">>", trailer);
    section = prev < close ? strtol(pdf.c_str() + prev + 6, nullptr, 10) : 0;
  }
  return read;
}

// The inflated stream of object number.
std::string Stream(const std::string& pdf, const Pdf& read, long number) {
  const size_t at = read.objects.at(number);
  char* end = nullptr;
  long length = strtol(pdf.c_str() + pdf.find("/Length ", at) + 8, &end, 10);
  if (strncmp(end, " 0 R", 4) == 0)  // cairo's: an object of its own
    length = strtol(pdf.c_str() + pdf.find("obj", read.objects.at(length)) + 3, nullptr, 10);
  const size_t data = pdf.find("stream\n", at) + 7;
  std::string out(1 << 24, '\0');
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(pdf.data() + data), static_cast<uLong>(length)) !=
      Z_OK)
    return "";
  out.resize(size);
  return out;
}

// The black 0.25 mm paths of the content, in mm (the content's unit is 1/1000 point, y down).
std::vector<std::vector<Point>> InkPaths(const std::string& content) {
  std::vector<std::vector<Point>> paths;
  std::istringstream in(content);
  std::vector<double> numbers;
  std::string colour, width;
  bool ink = false;
  for (std::string token; in >> token;) {
    if (token == "RG") {
      colour = std::to_string(numbers.size() >= 3 ? numbers[numbers.size() - 3] +
                                                        numbers[numbers.size() - 2] +
                                                        numbers.back()
                                                  : -1);
    } else if (token == "w") {
      ink = colour == std::to_string(0.0) && !numbers.empty() &&
            std::fabs(numbers.back() - 0.25 * kPointsPerMm * 1000) < 0.01;
    } else if ((token == "m" || token == "l") && numbers.size() >= 2 && ink) {
      if (token == "m") paths.emplace_back();
      paths.back().emplace_back(numbers[numbers.size() - 2] / 1000 / kPointsPerMm,
                                numbers.back() / 1000 / kPointsPerMm);
    }
    char* end = nullptr;
    const double value = strtod(token.c_str(), &end);
    if (*end == '\0') {
      numbers.push_back(value);
    } else {
      numbers.clear();
    }
  }
  return paths;
}

// Each page object of the update: its page number, the drawing's stream and cairo's.
std::vector<std::array<long, 3>> Pages(const std::string& pdf) {
  std::vector<std::array<long, 3>> pages;
  const std::string marker = "/Type /Page % ", contents = "/Contents [ ";
  for (size_t at = pdf.find(marker); at != std::string::npos; at = pdf.find(marker, at + 1)) {
    const size_t list = pdf.find(contents, at), end = pdf.find("endobj", at);
    if (list > end) continue;  // cairo's own, replaced by the update's
    char* next = nullptr;
    const long page = strtol(pdf.c_str() + at + marker.size(), nullptr, 10);
    const long drawing = strtol(pdf.c_str() + list + contents.size(), &next, 10);
    const long text = strtol(strstr(next, "R") + 1, nullptr, 10);
    pages.push_back({page, drawing, text});
  }
  return pages;
}

struct Case {
  const char* name;
  std::function<double(size_t n)> mv;  // lead II's value of sample n
  std::pair<double, double> gap{0, 0};  // s, none when empty
};

TEST(PdfStripTest, TraceInThePageContentKeepsEveryColumnsExtremes) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<double> noisy(2000);
  for (double& value : noisy) value = noise(random);
  const std::vector<Case> cases = {
      {"spike of one sample", [](size_t n) { return n == 777 ? 0.8 : 0.0; }},
      {"flat line", [](size_t) { return 0.25; }},
      {"step", [](size_t n) { return n < 1000 ? -0.3 : 0.4; }},
      {"first and last sample of the page",
       [](size_t n) { return n == 0 ? 0.7 : n == 1999 ? -0.7 : 0.0; }},
      {"gap with its held value", [](size_t n) { return n >= 500 && n < 900 ? 3.0 : 0.1; },
       {0.5, 0.9}},
      {"noise", [&noisy](size_t n) { return noisy[n]; }},
  };
  UseLinkedPdfDrawing(&PdfCanvas::Open);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LeadSamples samples(2000);
    for (size_t n = 0; n < samples.size(); ++n) {
      samples[n].time = static_cast<double>(n) / kRate;
      samples[n].mv[kLead] = test.mv(n);
    }
    Strip strip;
    strip.samples = &samples;
    strip.seconds = 2;
    strip.options.gain = 5;
    if (test.gap.second > test.gap.first) strip.gaps[kLead].push_back(test.gap);
    std::string pdf, error;
    ASSERT_TRUE(RenderStripPdf(strip, pdf, error)) << error;

    const Pdf read = ReadXref(pdf);
    ASSERT_EQ(read.problem, "");
    // The page's contents: the drawing first, then cairo's text.
    const std::vector<std::array<long, 3>> pages = Pages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const std::string content = Stream(pdf, read, pages[0][1]);
    ASSERT_FALSE(content.empty());

    const StripPanel panel = LayOutStrip(0, 2, strip.options)[0].panels[kLead];
    std::vector<std::vector<Point>> trace;
    for (auto& path : InkPaths(content))  // not the calibration pulse, nor other leads' traces
      if (path.front().first > panel.x - 0.01 && path.front().second > panel.top &&
          path.front().second < panel.bottom)
        trace.push_back(std::move(path));
    ASSERT_FALSE(trace.empty());
    auto at = [&](size_t n) {
      return Point{panel.x + samples[n].time * strip.options.speed,
                   panel.baseline - samples[n].mv[kLead] * strip.options.gain};
    };
    // Within the 0.005 mm left-out tolerance, and cairo's 1/256 point a coordinate is held to.
    const double tolerance = 0.005 + std::hypot(0.5, 0.5) / 256 / kPointsPerMm + 1e-6;
    auto inGap = [&](size_t n) {
      return samples[n].time >= test.gap.first && samples[n].time < test.gap.second;
    };
    for (const size_t n : ColumnExtremes(samples, kLead, strip.options.speed)) {
      if (inGap(n)) continue;
      ASSERT_LE(DistanceToLines(trace, at(n)), tolerance) << "sample " << n;
    }
    // Nothing drawn beyond the samples: no point past the first or last, above the highest or
    // below the lowest drawn, none in the gap.
    double top = 1e9, bottom = -1e9;
    for (size_t n = 0; n < samples.size(); ++n) {
      if (inGap(n)) continue;
      top = std::min(top, at(n).second);
      bottom = std::max(bottom, at(n).second);
    }
    for (const auto& path : trace) {
      for (const auto& [x, y] : path) {
        EXPECT_GE(x, at(0).first - tolerance);
        EXPECT_LE(x, at(samples.size() - 1).first + tolerance);
        EXPECT_GE(y, top - tolerance);
        EXPECT_LE(y, bottom + tolerance);
        const double gapFrom = panel.x + test.gap.first * strip.options.speed;
        const double gapTo = panel.x + test.gap.second * strip.options.speed;
        if (gapTo > gapFrom) {
          EXPECT_FALSE(x > gapFrom + 0.1 && x < gapTo - 0.1) << x;
        }
      }
    }
  }
}

// Pages beyond the first, and the trailer: each page lists the drawing's stream and cairo's.
TEST(PdfStripTest, EveryPageHasItsDrawingBeneathItsText) {
  UseLinkedPdfDrawing(&PdfCanvas::Open);
  LeadSamples samples(25000);
  for (size_t n = 0; n < samples.size(); ++n) {
    samples[n].time = static_cast<double>(n) / kRate;
    samples[n].mv[kLead] = std::sin(static_cast<double>(n) / 100);
  }
  Strip strip;
  strip.samples = &samples;
  strip.seconds = 25;
  strip.title = "three pages";
  std::string pdf, error;
  ASSERT_TRUE(RenderStripPdf(strip, pdf, error)) << error;
  const Pdf read = ReadXref(pdf);
  ASSERT_EQ(read.problem, "");
  std::vector<long> numbers;
  for (const auto& [number, drawing, text] : Pages(pdf)) {
    numbers.push_back(number);
    EXPECT_NE(Stream(pdf, read, drawing).find("re f"), std::string::npos)
        << "the paper is drawn beneath";
    EXPECT_NE(Stream(pdf, read, text).find("BT"), std::string::npos) << "cairo's text above it";
  }
  EXPECT_EQ(numbers, (std::vector<long>{1, 2, 3}));
  // The update's trailer still names the document's information.
  const size_t trailer = pdf.rfind("trailer");
  const size_t info = pdf.find("/Info ", trailer);
  ASSERT_NE(info, std::string::npos);
  const size_t title = read.objects.at(strtol(pdf.c_str() + info + 6, nullptr, 10));
  EXPECT_EQ(pdf.compare(pdf.find("/Title ", title), 20, "/Title (three pages)"), 0);
}

// A document of cairo's other than the update expects (another cairo, its objects elsewhere) is
// refused, not extended wrongly: the drawing then stays with cairo (PdfCanvas.cpp).
TEST(PdfStripTest, AnUnexpectedDocumentIsRefused) {
  const std::string cairos = PdfCanvas::EmptyDocument(2);
  ASSERT_FALSE(cairos.empty());
  auto moved = [](std::string bytes, const char* from, const char* to) {
    return bytes.replace(bytes.find(from), strlen(from), to);
  };
  // The table's entry of the second page's object one byte on.
  auto misplaced = [](std::string bytes) {
    const size_t page = bytes.find("<< /Type /Page % 2");
    const long number = strtol(bytes.c_str() + bytes.rfind('\n', page - 2) + 1, nullptr, 10);
    const size_t table = bytes.find('\n', bytes.rfind("\nxref\n") + 6) + 1;
    const std::string entry = bytes.substr(table + 20 * static_cast<size_t>(number), 10);
    char shifted[24];
    snprintf(shifted, sizeof shifted, "%010ld", std::stol(entry) + 1);
    return bytes.replace(table + 20 * static_cast<size_t>(number), 10, shifted);
  };
  const struct {
    const char* name;
    std::string bytes;
    int pages;
    bool extended;
  } cases[] = {
      {"cairo's, as it writes it", cairos, 2, true},
      {"a page more than it wrote", cairos, 3, false},
      {"a page object not where its table says", misplaced(cairos), 2, false},
      {"no table of its objects", moved(cairos, "\nxref\n", "\nxrex\n"), 2, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PdfUnderlay underlay;
    underlay.Read(test.bytes.data(), test.bytes.size());
    for (int n = 0; n < test.pages; ++n) ASSERT_TRUE(underlay.AddPage("q Q\n"));
    std::string update, error;
    const bool extended = underlay.Append(
        [&update](const char* data, size_t size) {
          update.append(data, size);
          return true;
        },
        error);
    EXPECT_EQ(extended, test.extended);
    if (extended) {
      EXPECT_EQ(ReadXref(test.bytes + update).problem, "");
      EXPECT_EQ(Pages(test.bytes + update).size(), 2u);
    } else {
      EXPECT_EQ(error, "the PDF could not be made: its pages were not where they were looked for.");
    }
  }
}

TEST(PdfStripTest, ASinkThatFailsFailsTheDocument) {
  UseLinkedPdfDrawing(&PdfCanvas::Open);
  LeadSamples samples(1000);
  for (size_t n = 0; n < samples.size(); ++n) samples[n].time = static_cast<double>(n) / kRate;
  Strip strip;
  strip.samples = &samples;
  strip.seconds = 1;
  std::string whole, error;
  ASSERT_TRUE(RenderStripPdf(strip, whole, error)) << error;
  // Refused at once, within cairo's bytes, and in the update's last bytes.
  for (const size_t room : {size_t{0}, size_t{100}, whole.size() - 10}) {
    SCOPED_TRACE(room);
    size_t taken = 0;
    EXPECT_FALSE(DrawStripPdf(strip, [&](const char*, size_t size) {
      taken += size;
      return taken <= room;
    }, error));
    EXPECT_EQ(error, "the PDF could not be written out.");
  }
}

}  // namespace
#endif  // RHEO_TEST_PDF_CANVAS
