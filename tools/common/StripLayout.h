// Where a strip's leads go on A4 landscape pages of ECG paper: the clinical layouts (12x1; 6x2,
// two columns of six leads; 3x4, four columns of three leads and a lead II rhythm strip), paper
// speed and gain. One unit is one millimetre. A page holds 250 mm of trace: 10 s at 25 mm/s,
// 5 s at 50 mm/s; a longer strip continues on further pages.
#ifndef RHEO_CLI_STRIP_LAYOUT_H
#define RHEO_CLI_STRIP_LAYOUT_H

#include <string>
#include <vector>

enum class StripLayout { Rows12x1, Columns6x2, Columns3x4 };

struct StripOptions {
  StripLayout layout = StripLayout::Rows12x1;
  double speed = 25;  // mm/s: 25 or 50
  double gain = 10;   // mm/mV: 5, 10 or 20
};

// "12x1", "6x2", "3x4".
bool ReadStripLayout(const std::string& text, StripLayout& layout);
// The layout of a strip of that many seconds when none is asked for: 3x4 with its rhythm strip
// for the 10 s of a resting ECG, 12x1 for anything else.
StripLayout DefaultStripLayout(double seconds);
// The paper speeds (mm/s: 25, 50) and gains (mm/mV: 5, 10, 20) a strip is drawn at.
bool IsStripSpeed(double speed);
bool IsStripGain(double gain);
const char* StripLayoutName(StripLayout layout);
// Empty when the options fit the layout's rows, else the sentence that says why not.
std::string StripOptionsProblem(const StripOptions& options);

constexpr double kPageWidthMm = 297;
constexpr double kPageHeightMm = 210;
constexpr double kPaperLeftMm = 10;
constexpr double kPaperTopMm = 25;
constexpr double kPaperHeightMm = 180;
constexpr double kTraceWidthMm = 250;
constexpr double kCalibrationSeconds = 0.2;  // width of the 1 mV pulse

// One lead drawn over one stretch of time in its band of paper.
struct StripPanel {
  int lead = 0;                 // index into kLeadNames
  bool rhythm = false;          // the rhythm strip of 3x4
  double start = 0, end = 0;    // s
  double x = 0;                 // where start is drawn
  double top = 0, bottom = 0;   // the band: its lead's name, pulse and baseline are in it
  double penTop = 0, penBottom = 0;  // where the trace is held: the band, or in 12x1 the paper
  double baseline = 0;          // 0 mV
  bool leadIn = false;          // the first column: the calibration pulse stands before it
};

struct StripPage {
  double start = 0, end = 0;          // s of the page's trace width
  std::vector<StripPanel> panels;
  std::vector<double> columnMarks;    // x of the boundaries between columns
  double marksTop = 0, marksBottom = 0;
};

struct StripGeometry {
  double leadIn = 0;       // mm before the trace: the lead's name and the pulse
  double traceLeft = 0;    // x of a page's start time
  double paperWidth = 0;
  double pageSeconds = 0;  // s of trace a page holds
};

StripGeometry GeometryOf(const StripOptions& options);

// The pages of a strip from start for seconds (at least one page).
std::vector<StripPage> LayOutStrip(double start, double seconds, const StripOptions& options);

// How many pages a strip of seconds needs.
int PagesNeeded(double seconds, const StripOptions& options);

#endif  // RHEO_CLI_STRIP_LAYOUT_H
