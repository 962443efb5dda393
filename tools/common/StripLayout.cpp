// The clinical layouts, paged.
#include "StripLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LeadSamples.h"

namespace {

// Leads by column for the column layouts, the standard resting-ECG order.
constexpr int k3x4Columns[4][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}};
constexpr int k6x2Columns[2][6] = {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}};
constexpr int kRhythmLead = 1;  // II
// The baseline sits at this share of a band from its top: traces of an ECG reach further up
// than down. It is lowered where the 1 mV pulse at the gain would not fit above it, so that the
// pulse stands whole in its band with kPulseClearMm to spare.
constexpr double kShareAbove = 0.6;
constexpr double kPulseClearMm = 0.5;

int RowsOf(StripLayout layout) {
  switch (layout) {
    case StripLayout::Rows12x1: return 12;
    case StripLayout::Columns6x2: return 6;
    case StripLayout::Columns3x4: return 4;  // three of columns and the rhythm strip
  }
  return 12;
}

// Below the baseline at least this much of a band stays for the trace's downward strokes.
constexpr double kBelowBaselineMm = 1;

StripPanel Band(int row, double pitch, const StripOptions& options) {
  StripPanel panel;
  panel.top = kPaperTopMm + row * pitch;
  panel.bottom = panel.top + pitch;
  panel.baseline = panel.top + std::max(kShareAbove * pitch,
                                        std::min(options.gain + kPulseClearMm,
                                                 pitch - kBelowBaselineMm));
  // In 12x1 a trace may cross into the neighbouring rows, as on an ECG machine, rather than stop
  // at the edge of a 15 mm row; only the paper's edge stops it. Columns keep to their bands, which
  // a neighbouring column's trace runs beside.
  const bool rows = options.layout == StripLayout::Rows12x1;
  panel.penTop = rows ? kPaperTopMm : panel.top;
  panel.penBottom = rows ? kPaperTopMm + kPaperHeightMm : panel.bottom;
  return panel;
}

}  // namespace

bool ReadStripLayout(const std::string& text, StripLayout& layout) {
  if (text == "12x1") layout = StripLayout::Rows12x1;
  else if (text == "6x2") layout = StripLayout::Columns6x2;
  else if (text == "3x4") layout = StripLayout::Columns3x4;
  else return false;
  return true;
}

const char* StripLayoutName(StripLayout layout) {
  switch (layout) {
    case StripLayout::Rows12x1: return "12x1";
    case StripLayout::Columns6x2: return "6x2";
    case StripLayout::Columns3x4: return "3x4";
  }
  return "";
}

StripLayout DefaultStripLayout(double seconds) {
  constexpr double kRestingEcgSeconds = 10;
  return std::fabs(seconds - kRestingEcgSeconds) < 1e-9 ? StripLayout::Columns3x4
                                                        : StripLayout::Rows12x1;
}

bool IsStripSpeed(double speed) { return speed == 25 || speed == 50; }

bool IsStripGain(double gain) { return gain == 5 || gain == 10 || gain == 20; }

std::string StripOptionsProblem(const StripOptions& options) {
  const double pitch = kPaperHeightMm / RowsOf(options.layout);
  if (options.gain + kPulseClearMm > pitch - kBelowBaselineMm) {
    char text[160];
    snprintf(text, sizeof text,
             "--gain %g needs rows taller than the %g mm of --layout %s; use 6x2 or 3x4, or a "
             "smaller gain.",
             options.gain, pitch, StripLayoutName(options.layout));
    return text;
  }
  return "";
}

StripGeometry GeometryOf(const StripOptions& options) {
  StripGeometry geometry;
  // The name (8 mm), the pulse (200 ms at the paper's speed) and a gap before the trace.
  geometry.leadIn = 8 + kCalibrationSeconds * options.speed + 3;
  geometry.traceLeft = kPaperLeftMm + geometry.leadIn;
  geometry.paperWidth = geometry.leadIn + kTraceWidthMm + 3;
  geometry.pageSeconds = kTraceWidthMm / options.speed;
  return geometry;
}

int PagesNeeded(double seconds, const StripOptions& options) {
  const double pages = seconds / GeometryOf(options).pageSeconds;
  // A hair over a page (the last sample's own width) is still one page.
  return std::max(1, static_cast<int>(std::ceil(pages - 1e-6)));
}

std::vector<StripPage> LayOutStrip(double start, double seconds, const StripOptions& options) {
  const StripGeometry geometry = GeometryOf(options);
  const int rows = RowsOf(options.layout);
  const double pitch = kPaperHeightMm / rows;
  std::vector<StripPage> pages;
  for (int n = 0; n < PagesNeeded(seconds, options); ++n) {
    StripPage page;
    page.start = start + n * geometry.pageSeconds;
    page.end = page.start + geometry.pageSeconds;
    auto add = [&](int lead, int row, int column, int columns, bool rhythm) {
      StripPanel panel = Band(row, pitch, options);
      const double width = geometry.pageSeconds / columns;
      panel.lead = lead;
      panel.rhythm = rhythm;
      panel.start = page.start + column * width;
      panel.end = panel.start + width;
      panel.x = geometry.traceLeft + column * width * options.speed;
      panel.leadIn = column == 0;
      page.panels.push_back(panel);
    };
    switch (options.layout) {
      case StripLayout::Rows12x1:
        for (int lead = 0; lead < kLeadCount; ++lead) add(lead, lead, 0, 1, false);
        break;
      case StripLayout::Columns6x2:
        for (int column = 0; column < 2; ++column)
          for (int row = 0; row < 6; ++row) add(k6x2Columns[column][row], row, column, 2, false);
        break;
      case StripLayout::Columns3x4:
        for (int column = 0; column < 4; ++column)
          for (int row = 0; row < 3; ++row) add(k3x4Columns[column][row], row, column, 4, false);
        add(kRhythmLead, 3, 0, 1, true);
        break;
    }
    const int columns = options.layout == StripLayout::Columns3x4   ? 4
                        : options.layout == StripLayout::Columns6x2 ? 2
                                                                    : 1;
    for (int column = 1; column < columns; ++column)
      page.columnMarks.push_back(geometry.traceLeft + column * kTraceWidthMm / columns);
    page.marksTop = kPaperTopMm;
    page.marksBottom = kPaperTopMm + (options.layout == StripLayout::Columns3x4 ? 3 : rows) * pitch;
    pages.push_back(page);
  }
  return pages;
}
