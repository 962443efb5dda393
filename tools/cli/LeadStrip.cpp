// Rendering of twelve-lead samples as an SVG strip on ECG paper, and as CSV.
#include "LeadStrip.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kHeaderMm = 15;     // title, scale and seconds above the paper
constexpr double kTitleFontMm = 3.5;
constexpr double kTraceStartMm = 15;  // name and calibration pulse before the trace
constexpr double kRightMarginMm = 5;
constexpr double kRowMarginMm = 5;   // at least this much paper above and below every trace
// Traces keep a minimum and a maximum per 0.1 mm of paper, far below what a stroke shows, so
// 1000 samples/s need not all be written out.
constexpr double kColumnMm = 0.1;

double RoundUpTo5(double mm) { return std::ceil(mm / 5 - 1e-9) * 5; }

std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

template <typename... Values>
void Append(std::string& out, const char* format, Values... values) {
  char text[64];
  snprintf(text, sizeof text, format, values...);
  out += text;
}

// Grid lines every step mm over the paper, skipping those that the bold grid draws.
std::string GridPath(double width, double top, double bottom, double step, int skipEvery) {
  std::string d;
  int n = 0;
  for (double x = 0; x <= width + 1e-9; x += step, ++n) {
    if (skipEvery > 0 && n % skipEvery == 0) continue;
    Append(d, "M%.1f %.1f", x, top);
    Append(d, "V%.1f", bottom);
  }
  n = 0;
  for (double y = top; y <= bottom + 1e-9; y += step, ++n) {
    if (skipEvery > 0 && n % skipEvery == 0) continue;
    Append(d, "M0 %.1fH%.1f", y, width);
  }
  return d;
}

// The trace of one lead: a minimum and a maximum, in time order, per paper column.
std::string TracePoints(const LeadSamples& samples, int lead, double t0, double baseline) {
  std::string points;
  auto point = [&](const LeadSample& sample) {
    Append(points, "%.2f,%.2f ", kTraceStartMm + (sample.time - t0) * kPaperMmPerSecond,
           baseline - sample.mv[lead] * kPaperMmPerMv);
  };
  size_t i = 0;
  while (i < samples.size()) {
    const long column = std::lround(std::floor((samples[i].time - t0) * kPaperMmPerSecond /
                                               kColumnMm));
    size_t low = i, high = i, end = i;
    while (end < samples.size() &&
           std::lround(std::floor((samples[end].time - t0) * kPaperMmPerSecond / kColumnMm)) ==
               column) {
      if (samples[end].mv[lead] < samples[low].mv[lead]) low = end;
      if (samples[end].mv[lead] > samples[high].mv[lead]) high = end;
      ++end;
    }
    point(samples[std::min(low, high)]);
    if (low != high) point(samples[std::max(low, high)]);
    i = end;
  }
  if (!points.empty()) points.pop_back();
  return points;
}

void AppendShortest(std::string& out, double value) {
  if (value == 0) value = 0;  // no "-0" in the table
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace

std::string RenderLeadStrip(const LeadSamples& samples, const std::string& title) {
  const double t0 = samples.empty() ? 0 : samples.front().time;
  const double step = samples.size() > 1 ? samples[1].time - samples[0].time : 0;
  const double seconds = samples.empty() ? 0 : samples.back().time - t0 + step;

  // One row height for all leads; the pulse needs 0 to 1 mV.
  double highest = 1, lowest = 0;
  for (const LeadSample& sample : samples)
    for (double mv : sample.mv) {
      highest = std::max(highest, mv);
      lowest = std::min(lowest, mv);
    }
  // At least 20 mm above the baseline, so that the lead's name clears the 10 mm pulse.
  const double above = std::max(RoundUpTo5(kRowMarginMm + highest * kPaperMmPerMv), 20.0);
  const double below = RoundUpTo5(kRowMarginMm - lowest * kPaperMmPerMv);
  const double rowHeight = above + below;
  const double paperWidth = kTraceStartMm + RoundUpTo5(seconds * kPaperMmPerSecond) + kRightMarginMm;
  // The page is wide enough for the title as well (a little over half an em a character).
  const double titleWidth = 4 + 0.56 * kTitleFontMm * static_cast<double>(title.size());
  const double width = std::max(paperWidth, std::ceil(titleWidth));
  const double paperBottom = kHeaderMm + kLeadCount * rowHeight;
  const double height = paperBottom + 2;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  char text[256];
  snprintf(text, sizeof text,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0fmm\" height=\"%.0fmm\" "
           "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
           width, height, width, height);
  svg += text;
  svg += "<title>" + Escape(title) + "</title>\n";
  snprintf(text, sizeof text, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
           width, height);
  svg += text;
  snprintf(text, sizeof text,
           "<rect y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#fff7f5\"/>\n", kHeaderMm,
           paperWidth, paperBottom - kHeaderMm);
  svg += text;
  svg += "<path class=\"grid-1mm\" fill=\"none\" stroke=\"#f4c4c0\" stroke-width=\"0.08\" d=\"" +
         GridPath(paperWidth, kHeaderMm, paperBottom, 1, 5) + "\"/>\n";
  svg += "<path class=\"grid-5mm\" fill=\"none\" stroke=\"#e58c86\" stroke-width=\"0.2\" d=\"" +
         GridPath(paperWidth, kHeaderMm, paperBottom, 5, 0) + "\"/>\n";

  svg += "<g class=\"header\" fill=\"#333333\">\n";
  snprintf(text, sizeof text, "<text x=\"2\" y=\"5\" font-size=\"%.1f\">", kTitleFontMm);
  svg += text + Escape(title) + "</text>\n";
  svg += "<text x=\"2\" y=\"9.5\" font-size=\"2.5\">25 mm/s, 10 mm/mV</text>\n";
  for (long second = std::lround(std::ceil(t0 - 1e-9)); second <= t0 + seconds + 1e-9; ++second) {
    snprintf(text, sizeof text,
             "<text x=\"%.2f\" y=\"13.5\" font-size=\"2.5\" text-anchor=\"middle\">%ld s</text>\n",
             kTraceStartMm + (second - t0) * kPaperMmPerSecond, second);
    svg += text;
  }
  svg += "</g>\n";

  for (int lead = 0; lead < kLeadCount; ++lead) {
    const double top = kHeaderMm + lead * rowHeight;
    const double baseline = top + above;
    svg += std::string("<g class=\"lead\" id=\"lead-") + kLeadNames[lead] + "\">\n";
    snprintf(text, sizeof text,
             "<text x=\"1.5\" y=\"%.1f\" font-size=\"4\" font-weight=\"bold\">%s</text>\n",
             top + 5, kLeadNames[lead]);
    svg += text;
    // 1 mV for 200 ms, between stretches of baseline.
    snprintf(text, sizeof text,
             "<path class=\"calibration\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\" "
             "d=\"M5 %.2fH7V%.2fH12V%.2fH%.0f\"/>\n",
             baseline, baseline - kPaperMmPerMv, baseline, kTraceStartMm);
    svg += text;
    svg += "<polyline class=\"trace\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\" "
           "stroke-linejoin=\"round\" points=\"" +
           TracePoints(samples, lead, t0, baseline) + "\"/>\n";
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string RenderLeadCsv(const LeadSamples& samples) {
  std::string csv = "time";
  for (const char* name : kLeadNames) csv += std::string(",") + name;
  csv += '\n';
  for (const LeadSample& sample : samples) {
    AppendShortest(csv, sample.time);
    for (double mv : sample.mv) {
      csv += ',';
      AppendShortest(csv, mv);
    }
    csv += '\n';
  }
  return csv;
}
