// Drawing strip pages on a Canvas, and the CSV table.
#include "LeadStrip.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "SvgCanvas.h"

namespace {

constexpr Colour kPaper{0xff, 0xf7, 0xf5};
constexpr Colour kFineGrid{0xf4, 0xc4, 0xc0};
constexpr Colour kBoldGrid{0xe5, 0x8c, 0x86};
constexpr Colour kInk{0, 0, 0};
constexpr Colour kNoSignal{0x80, 0x80, 0x80};
constexpr Colour kClipMark{0xd0, 0x00, 0x00};
constexpr double kNameFontMm = 3.2;
constexpr double kNoteFontMm = 2.2;
constexpr double kGapNoteMm = 12;  // a gap at least this wide is named
// Traces keep the lowest and highest sample of every 0.1 mm of paper, far below what a stroke
// shows, so 1000 samples/s need not all be drawn.
constexpr double kColumnMm = 0.1;
// Of the points left, one that lies this close to the line between its neighbours kept is left
// out too: an eighth of a pixel at 600 dpi, a fiftieth of the trace's stroke, so the stroke's
// outline moves by no more than that. A straight run is checked over at most kLongestRun points.
constexpr double kStraightMm = 0.005;
constexpr size_t kLongestRun = 64;

std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

void DrawGrid(Canvas& canvas, const StripGeometry& geometry) {
  const double left = kPaperLeftMm, top = kPaperTopMm;
  const double right = left + geometry.paperWidth, bottom = top + kPaperHeightMm;
  std::vector<std::pair<Point, Point>> fine, bold;
  for (int n = 0; left + n <= right + 1e-9; ++n)
    (n % 5 == 0 ? bold : fine).push_back({{left + n, top}, {left + n, bottom}});
  for (int n = 0; top + n <= bottom + 1e-9; ++n)
    (n % 5 == 0 ? bold : fine).push_back({{left, top + n}, {right, top + n}});
  canvas.Segments(fine, {kFineGrid, 0.08, "grid-1mm"});
  canvas.Segments(bold, {kBoldGrid, 0.2, "grid-5mm"});
}

// text cut, at a character, where it would run past width mm at a font of size mm: a record's
// header comments may be longer than a page. The characters of the font average under 0.55 of
// its size.
std::string FitToWidth(const std::string& text, double width, double size) {
  const size_t fits = static_cast<size_t>(width / (0.55 * size));
  size_t characters = 0, cut = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) continue;  // inside a character
    if (characters + 3 == fits) cut = at;
    if (++characters > fits) return text.substr(0, cut) + "...";
  }
  return text;
}

void DrawHeading(Canvas& canvas, const Strip& strip, const StripPage& page, int number, int pages,
                 const StripGeometry& geometry) {
  canvas.BeginGroup("header", "");
  canvas.Text(kPaperLeftMm, 9, strip.title, {4, true, false, {0x33, 0x33, 0x33}, "title"});
  std::string scale = Format("%g mm/s, %g mm/mV", strip.options.speed, strip.options.gain) +
                      ", layout " + StripLayoutName(strip.options.layout);
  if (pages > 1) scale += ", page " + std::to_string(number) + " of " + std::to_string(pages);
  canvas.Text(kPaperLeftMm, 14, scale, {2.8, false, false, {0x33, 0x33, 0x33}, "scale"});
  std::string made = strip.made;
  if (!strip.device.empty()) made = strip.device + (made.empty() ? "" : ", " + made);
  if (!made.empty())
    canvas.Text(kPaperLeftMm, 18.5, FitToWidth(made, geometry.paperWidth, 2.8),
                {2.8, false, false, {0x33, 0x33, 0x33}, "made"});
  // The time ruler: every whole second of the page's trace.
  for (long second = std::lround(std::ceil(page.start - 1e-9)); second <= page.end + 1e-9;
       ++second) {
    const double x = geometry.traceLeft + (second - page.start) * strip.options.speed;
    canvas.Text(x, 23.5, std::to_string(second) + " s",
                {2.5, false, true, {0x33, 0x33, 0x33}, "second"});
  }
  canvas.EndGroup();
}

// The samples in [start, end).
std::pair<size_t, size_t> Stretch(const LeadSamples& samples, double start, double end) {
  auto before = [](const LeadSample& sample, double time) { return sample.time < time - 1e-9; };
  const size_t first = std::lower_bound(samples.begin(), samples.end(), start, before) -
                       samples.begin();
  const size_t last = std::lower_bound(samples.begin() + first, samples.end(), end, before) -
                      samples.begin();
  return {first, last};
}

// Whether every point strictly between points[from] and points[to] is within kStraightMm of the
// line through them.
bool Straight(const std::vector<Point>& points, size_t from, size_t to) {
  const auto [ax, ay] = points[from];
  const double dx = points[to].first - ax, dy = points[to].second - ay;
  const double length = std::sqrt(dx * dx + dy * dy);
  for (size_t n = from + 1; n < to; ++n) {
    const double px = points[n].first - ax, py = points[n].second - ay;
    const double off = length > 0 ? std::fabs(px * dy - py * dx) / length
                                  : std::sqrt(px * px + py * py);
    if (off > kStraightMm) return false;
  }
  return true;
}

// Keeps the first and last point and every point where the trace turns by more than
// kStraightMm: each run of points left out lies that close to the segment drawn instead.
void LeaveOutStraightRuns(std::vector<Point>& points) {
  if (points.size() < 3) return;
  size_t kept = 0, anchor = 0;
  for (size_t n = 2; n < points.size(); ++n) {
    if (n - anchor <= kLongestRun && Straight(points, anchor, n)) continue;
    anchor = n - 1;
    points[++kept] = points[anchor];
  }
  points[++kept] = points.back();
  points.resize(kept + 1);
}

// The trace of the samples in [from, to) of the panel.
void DrawTrace(Canvas& canvas, const Strip& strip, const StripPanel& panel, double from, double to) {
  const LeadSamples& samples = *strip.samples;
  const auto [first, last] = Stretch(samples, from, to);
  const double speed = strip.options.speed, gain = strip.options.gain;
  std::vector<Point> points;
  std::vector<std::pair<Point, Point>> clips;
  bool clipping = false;
  auto point = [&](size_t n) {
    const double x = panel.x + (samples[n].time - panel.start) * speed;
    const double raw = panel.baseline - samples[n].mv[panel.lead] * gain;
    const double y = std::clamp(raw, panel.penTop, panel.penBottom);
    points.emplace_back(x, y);
    const bool clipped = raw != y;
    if (clipped && clipping && clips.back().first.second == y) {
      clips.back().second.first = x;
    } else if (clipped) {
      clips.push_back({{x, y}, {x, y}});
    }
    clipping = clipped;
  };
  size_t i = first;
  while (i < last) {
    const double column = std::floor((samples[i].time - panel.start) * speed / kColumnMm);
    size_t low = i, high = i, end = i;
    while (end < last &&
           std::floor((samples[end].time - panel.start) * speed / kColumnMm) == column) {
      if (samples[end].mv[panel.lead] < samples[low].mv[panel.lead]) low = end;
      if (samples[end].mv[panel.lead] > samples[high].mv[panel.lead]) high = end;
      ++end;
    }
    point(std::min(low, high));
    if (low != high) point(std::max(low, high));
    i = end;
  }
  LeaveOutStraightRuns(points);
  if (!points.empty()) canvas.Polyline(points, {kInk, 0.25, "trace"});
  if (clips.empty()) return;
  // A mark along the band's edge where the pen stopped, at least as wide as a stroke shows.
  for (auto& [from, to] : clips) {
    from.first -= 0.3;
    to.first += 0.3;
  }
  canvas.Segments(clips, {kClipMark, 0.6, "clip-mark"});
}

void DrawPanel(Canvas& canvas, const Strip& strip, const StripPanel& panel) {
  const std::string name = kLeadNames[panel.lead];
  char attributes[160];
  snprintf(attributes, sizeof attributes, "id=\"%s-%s-%.3f\" data-lead=\"%s\" data-start=\"%.3f\" "
           "data-end=\"%.3f\"",
           panel.rhythm ? "rhythm" : "lead", name.c_str(), panel.start, name.c_str(), panel.start,
           panel.end);
  canvas.BeginGroup(panel.rhythm ? "rhythm" : "lead", attributes);
  const double labelX = panel.leadIn ? kPaperLeftMm + 1 : panel.x + 1;
  canvas.Text(labelX, panel.top + 4.5, name, {kNameFontMm, true, false, kInk, "lead-name"});
  const bool signal = strip.coverage.signal[panel.lead];
  const std::string note = !signal ? "no signal" : strip.coverage.derivation[panel.lead];
  if (!note.empty()) {
    const double noteX = panel.leadIn ? panel.x + 1.5
                                      : labelX + 0.7 * kNameFontMm * name.size() + 1.5;
    canvas.Text(noteX, panel.top + 4, note, {kNoteFontMm, false, false, {0x55, 0x55, 0x55},
                                             "lead-note"});
  }
  if (panel.leadIn) {
    // 1 mV for 200 ms, between stretches of baseline.
    const double x = kPaperLeftMm + 7.5, width = kCalibrationSeconds * strip.options.speed;
    const double b = panel.baseline, g = strip.options.gain;
    canvas.Polyline({{x, b}, {x + 1, b}, {x + 1, b - g}, {x + 1 + width, b - g},
                     {x + 1 + width, b}, {panel.x, b}},
                    {kInk, 0.25, "calibration"});
  }
  if (signal) {
    // The trace between the gaps; each gap a grey baseline, named where there is room.
    double from = panel.start;
    std::vector<std::pair<Point, Point>> gaps;
    for (const auto& [gapStart, gapEnd] : strip.gaps[panel.lead]) {
      if (gapEnd <= panel.start || gapStart >= panel.end) continue;
      const double a = std::max(gapStart, panel.start), b = std::min(gapEnd, panel.end);
      if (a > from) DrawTrace(canvas, strip, panel, from, a);
      const double x0 = panel.x + (a - panel.start) * strip.options.speed;
      const double x1 = panel.x + (b - panel.start) * strip.options.speed;
      gaps.push_back({{x0, panel.baseline}, {std::max(x1, x0 + 0.3), panel.baseline}});
      if (x1 - x0 >= kGapNoteMm)
        canvas.Text(x0, panel.baseline - 1, "no signal",
                    {kNoteFontMm, false, false, {0x55, 0x55, 0x55}, "gap-note"});
      from = b;
    }
    if (from < panel.end) DrawTrace(canvas, strip, panel, from, panel.end);
    if (!gaps.empty()) canvas.Segments(gaps, {kNoSignal, 0.2, "no-signal"});
  } else {
    const double end = panel.x + (panel.end - panel.start) * strip.options.speed;
    canvas.Segments({{{panel.x, panel.baseline}, {end, panel.baseline}}},
                    {kNoSignal, 0.2, "no-signal"});
  }
  canvas.EndGroup();
}

void DrawPage(Canvas& canvas, const Strip& strip, const StripPage& page, int number, int pages) {
  const StripGeometry geometry = GeometryOf(strip.options);
  canvas.FillRect(0, 0, kPageWidthMm, kPageHeightMm, {0xff, 0xff, 0xff});
  canvas.FillRect(kPaperLeftMm, kPaperTopMm, geometry.paperWidth, kPaperHeightMm, kPaper);
  DrawGrid(canvas, geometry);
  DrawHeading(canvas, strip, page, number, pages, geometry);
  std::vector<std::pair<Point, Point>> marks;
  for (double x : page.columnMarks) marks.push_back({{x, page.marksTop}, {x, page.marksBottom}});
  if (!marks.empty()) canvas.Segments(marks, {kInk, 0.5, "column-mark"});
  for (const StripPanel& panel : page.panels) DrawPanel(canvas, strip, panel);
}

}  // namespace

void DrawFirstStripPage(Canvas& canvas, const Strip& strip) {
  DrawPage(canvas, strip, LayOutStrip(strip.start, strip.seconds, strip.options)[0], 1, 1);
}

std::string SvgTooLong(double seconds, const StripOptions& options) {
  const int pages = PagesNeeded(seconds, options);
  if (pages <= 1) return "";
  char text[256];
  snprintf(text, sizeof text,
           "%.6g s of strip need %d pages at %g mm/s, and an SVG holds one (%g s); write them "
           "with --pdf FILE, or give fewer --seconds.",
           seconds, pages, options.speed, GeometryOf(options).pageSeconds);
  return text;
}

bool RenderStripSvg(const Strip& strip, std::string& svg, std::string& error) {
  error = SvgTooLong(strip.seconds, strip.options);
  if (!error.empty()) return false;
  SvgCanvas canvas(kPageWidthMm, kPageHeightMm, strip.title);
  const StripPage page = LayOutStrip(strip.start, strip.seconds, strip.options)[0];
  LeadSamples fetched;
  Strip drawn = strip;
  if (strip.fetch) {
    if (!strip.fetch(page.start, page.end, fetched)) {
      error = "the samples of the page could not be had.";
      return false;
    }
    drawn.samples = &fetched;
  }
  DrawPage(canvas, drawn, page, 1, 1);
  svg = canvas.Finish();
  return true;
}

bool DrawStripPdf(const Strip& strip, const PdfSink& sink, std::string& error) {
  std::unique_ptr<PdfDocument> document =
      OpenPdfDocument(kPageWidthMm, kPageHeightMm, strip.title, sink, error);
  if (document == nullptr) return false;
  const std::vector<StripPage> pages = LayOutStrip(strip.start, strip.seconds, strip.options);
  LeadSamples fetched;
  Strip page = strip;
  if (strip.fetch) page.samples = &fetched;
  for (size_t n = 0; n < pages.size(); ++n) {
    if (strip.fetch && !strip.fetch(pages[n].start, pages[n].end, fetched)) {
      error = "the samples of page " + std::to_string(n + 1) + " could not be had.";
      return false;
    }
    if (n > 0) document->NextPage();
    DrawPage(*document, page, pages[n], static_cast<int>(n + 1), static_cast<int>(pages.size()));
  }
  return document->Finish(error);
}

bool RenderStripPdf(const Strip& strip, std::string& pdf, std::string& error) {
  pdf.clear();
  return DrawStripPdf(
      strip,
      [&pdf](const char* data, size_t size) {
        pdf.append(data, size);
        return true;
      },
      error);
}

std::string LeadCsvHeader() {
  std::string csv = "time";
  for (const char* name : kLeadNames) csv += std::string(",") + name;
  return csv + '\n';
}

void AppendLeadCsv(const LeadSamples& samples, int precision, std::string& csv) {
  // Fixed point as printf's "%.*f" writes it (both round the exact binary value), without its
  // format parsing and locale look-ups; a value too long for the field (beyond 1e40 mV) is left
  // to printf.
  char field[64];
  auto append = [&](double value, int decimals) {
    const auto [end, failure] =
        std::to_chars(field, field + sizeof field, value, std::chars_format::fixed, decimals);
    std::string_view text(field, static_cast<size_t>(end - field));
    std::string longer;
    if (failure != std::errc()) {
      longer.resize(static_cast<size_t>(snprintf(nullptr, 0, "%.*f", decimals, value)) + 1);
      longer.resize(static_cast<size_t>(
          snprintf(longer.data(), longer.size(), "%.*f", decimals, value)));
      text = longer;
    }
    // No "-0.000" in the table: a value that rounds to zero is zero.
    if (text.size() > 1 && text[0] == '-' &&
        text.find_first_not_of("0.", 1) == std::string_view::npos)
      text.remove_prefix(1);
    csv += text;
  };
  for (const LeadSample& sample : samples) {
    append(sample.time, 6);
    for (double mv : sample.mv) {
      csv += ',';
      append(mv, precision);
    }
    csv += '\n';
  }
}

std::string RenderLeadCsv(const LeadSamples& samples, int precision) {
  std::string csv = LeadCsvHeader();
  AppendLeadCsv(samples, precision, csv);
  return csv;
}
