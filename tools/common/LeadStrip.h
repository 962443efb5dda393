// Twelve-lead strips on ECG paper, as one SVG page or a PDF of as many A4 landscape pages as
// the strip needs (StripLayout.h places the leads): 1 mm and 5 mm grid, a calibration pulse of
// 1 mV before each row at the strip's gain, whole in every layout and gain, the lead's name, and
// above the paper the source, the scale, the time ruler and what played it. In the column layouts
// a trace stays in its band; in 12x1 it may cross into the neighbouring rows, as on an ECG
// machine. Values beyond that are drawn at its edge (the paper's, in 12x1) and marked there. A
// lead no signal drives is a thin grey line labelled "no signal"; a limb lead derived from an
// absent I or II says which lead it repeats. A stretch where the record has no sample (its gaps)
// is drawn the same way instead of the held value.
#ifndef RHEO_CLI_LEAD_STRIP_H
#define RHEO_CLI_LEAD_STRIP_H

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LeadCoverage.h"
#include "LeadSamples.h"
#include "PdfDocument.h"
#include "StripLayout.h"

// Per lead, the stretches (from, to) in seconds without a sample, in time order.
using LeadGaps = std::array<std::vector<std::pair<double, double>>, kLeadCount>;

// Fills samples with those in [from, to) seconds, in time order; false when they cannot be had.
using LeadFetch = std::function<bool(double from, double to, LeadSamples& samples)>;

struct Strip {
  const LeadSamples* samples = nullptr;  // in time order
  // Instead of samples: each page's samples are fetched as it is drawn, so a long strip is
  // never held whole.
  LeadFetch fetch;
  double start = 0, seconds = 0;         // the stretch the pages show
  StripOptions options;
  LeadCoverage coverage = LeadCoverage::All();
  LeadGaps gaps{};
  std::string title;    // the source and the stretch
  std::string device;   // "played on TA1605123 (12-bit DAC)", empty when no device played it
  std::string made;     // date and time the strip was made
};

// The sentence for a strip of seconds that needs more than the one page of an SVG; empty when it
// fits.
std::string SvgTooLong(double seconds, const StripOptions& options);
// One SVG page; false with a sentence in error when the strip needs more than a page.
bool RenderStripSvg(const Strip& strip, std::string& svg, std::string& error);

// Draws the strip's first page on canvas, for a document that puts strips among its own pages.
class Canvas;
void DrawFirstStripPage(Canvas& canvas, const Strip& strip);

// The PDF document, page by page into sink; false with a sentence in error (PdfUnavailable,
// PdfDocument.h, says beforehand whether PDF can be made).
bool DrawStripPdf(const Strip& strip, const PdfSink& sink, std::string& error);
// The same, collected in pdf.
bool RenderStripPdf(const Strip& strip, std::string& pdf, std::string& error);

// CSV: a header "time,I,II,...,V6", then one line per sample: the time in seconds with six
// decimals and the values in millivolts with the given number of decimals.
std::string RenderLeadCsv(const LeadSamples& samples, int precision);
// The same in pieces: the header line, and the lines of samples appended to csv.
std::string LeadCsvHeader();
void AppendLeadCsv(const LeadSamples& samples, int precision, std::string& csv);

#endif  // RHEO_CLI_LEAD_STRIP_H
