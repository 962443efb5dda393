// What leaves the device's output range: every output channel is held within the library's
// range, so a sample beyond it is played clipped. The chest channels carry each V lead with a
// third of I and II, scaled by the output stage, so they clip before the V value itself reaches
// the range. The stage's numbers are the library's (describe.h).
#ifndef RHEO_CLI_OUTPUT_RANGE_H
#define RHEO_CLI_OUTPUT_RANGE_H

#include <rheo/describe.h>

#include <array>
#include <cstdint>
#include <string>

#include "LeadCoverage.h"
#include "LeadSamples.h"

class OutputClipping {
 public:
  // The stage of the usual kinds (every kind but AHA and EDF) at 12 bits.
  OutputClipping();
  explicit OutputClipping(const RHEO_OUTPUT_STAGE& stage) : m_stage(stage) {}
  void Add(const std::array<double, kLeadCount>& mv);
  uint64_t Samples() const { return m_samples; }
  uint64_t OnOutput(int output) const { return m_perOutput[output]; }
  // "1234 samples leave the device's output range of -5..+5 mV and would be played clipped on
  // I, II" (played: "left ... were played"); empty when none do.
  std::string Sentence(bool played) const;

 private:
  RHEO_OUTPUT_STAGE m_stage;
  uint64_t m_samples = 0;
  std::array<uint64_t, kOutputCount> m_perOutput{};
};

#endif  // RHEO_CLI_OUTPUT_RANGE_H
