// Which of the twelve leads a signal stands behind, as the host receives them, from the
// library's description of the loaded waveform (describe.h): the eight outputs (I, II, V1..V6)
// are driven when a signal feeds them; III, aVR, aVL and aVF follow from I and II, so with one of
// those absent they repeat the other, and a strip must say so.
#ifndef RHEO_CLI_LEAD_COVERAGE_H
#define RHEO_CLI_LEAD_COVERAGE_H

#include <rheo/describe.h>

#include <array>
#include <string>

#include "LeadSamples.h"

// The outputs in the order of ECG_Lead (LEAD_I .. LEAD_V6), and their index among the twelve.
constexpr int kOutputCount = 8;
constexpr int kOutputLead[kOutputCount] = {0, 1, 6, 7, 8, 9, 10, 11};

struct LeadCoverage {
  std::array<bool, kLeadCount> signal{};  // false: drawn as "no signal"
  std::array<std::string, kLeadCount> derivation{};  // "= II, no I" for a lead that repeats another

  // Every lead has a signal: generated waveforms, the demo, a capture.
  static LeadCoverage All();
};

// The coverage of the loaded waveform: a lead has a signal when the library drives or derives
// it and reports its value.
LeadCoverage CoverageOf(const RHEO_WAVEFORM_DESCRIPTION& description);

// The coverage of a record header's mapping as it would play, every lead reported.
LeadCoverage CoverageOfOutputs(const std::array<bool, kOutputCount>& driven);

// The label of a lead on a strip: "aVR", "aVR (= -II/2, no I)".
std::string LeadLabel(const LeadCoverage& coverage, int lead);

#endif  // RHEO_CLI_LEAD_COVERAGE_H
