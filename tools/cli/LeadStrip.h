// Twelve-lead strips as SVG on ECG paper: 25 mm/s, 10 mm/mV, a 1 mm grid with every fifth line
// bold, one row per lead in the order I, II, III, aVR, aVL, aVF, V1..V6, each with its name and a
// 1 mV, 200 ms calibration pulse before the trace. One SVG user unit is one millimetre.
#ifndef RHEO_CLI_LEAD_STRIP_H
#define RHEO_CLI_LEAD_STRIP_H

#include <string>

#include "LeadSamples.h"

constexpr double kPaperMmPerSecond = 25;
constexpr double kPaperMmPerMv = 10;

// The whole SVG document. samples are in time order at one rate; title heads the strip. All rows
// share one height, tall enough for the largest swing of any lead (and the pulse), so traces
// never run into the next row.
std::string RenderLeadStrip(const LeadSamples& samples, const std::string& title);

// CSV: a header "time,I,II,...,V6", then one line per sample; every number in the shortest form
// that reads back as the same double.
std::string RenderLeadCsv(const LeadSamples& samples);

#endif  // RHEO_CLI_LEAD_STRIP_H
