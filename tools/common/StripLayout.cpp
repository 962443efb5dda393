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
// than down. The calibration pulse may stand out of its band by kPulseOverMm (into the lead-in
// of the row above, where no trace runs).
constexpr double kShareAbove = 0.6;
constexpr double kPulseOverMm = 2;

int RowsOf(StripLayout layout) {
  switch (layout) {
    case StripLayout::Rows12x1: return 12;
    case StripLayout::Columns6x2: return 6;
    case StripLayout::Columns3x4: return 4;  // three of columns and the rhythm strip
  }
  return 12;
}

StripPanel Band(int row, double pitch) {
  StripPanel panel;
  panel.top = kPaperTopMm + row * pitch;
  panel.bottom = panel.top + pitch;
  panel.baseline = panel.top + kShareAbove * pitch;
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
  if (options.gain > kShareAbove * pitch + kPulseOverMm) {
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
      StripPanel panel = Band(row, pitch);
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
