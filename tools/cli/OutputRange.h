// What leaves the device's output range: every output channel is held within -5..+5 mV, so a
// sample beyond it is played clipped. The chest channels carry each V lead with a third of I and
// II, scaled by the output stage, so they clip before the V value itself reaches 5 mV.
#ifndef RHEO_CLI_OUTPUT_RANGE_H
#define RHEO_CLI_OUTPUT_RANGE_H

#include <array>
#include <cstdint>
#include <string>

#include "LeadCoverage.h"
#include "LeadSamples.h"

// How the chest channels are scaled: by 0.5927 for most kinds, divided by 1.665 for AHA and EDF
// records.
enum class ChestStage { Standard, EdfAha };

class OutputClipping {
 public:
  explicit OutputClipping(ChestStage stage = ChestStage::Standard) : m_stage(stage) {}
  void Add(const std::array<double, kLeadCount>& mv);
  uint64_t Samples() const { return m_samples; }
  uint64_t OnOutput(int output) const { return m_perOutput[output]; }
  // "1234 samples leave the device's output range of -5..+5 mV and would be played clipped on
  // I, II" (played: "left ... were played"); empty when none do.
  std::string Sentence(bool played) const;

 private:
  ChestStage m_stage;
  uint64_t m_samples = 0;
  std::array<uint64_t, kOutputCount> m_perOutput{};
};

#endif  // RHEO_CLI_OUTPUT_RANGE_H
