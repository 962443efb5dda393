// Counting samples beyond the output range, channel by channel as the device is driven.
#include "OutputRange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LeadMap.h"
#include "PlayedLeads.h"

OutputClipping::OutputClipping() : m_stage(UsualOutputStage(12)) {}

void OutputClipping::Add(const std::array<double, kLeadCount>& mv) {
  const double range = m_stage.rangeMv;
  auto held = [range](double value) { return std::clamp(value, -range, range); };
  auto beyond = [range](double value) { return std::fabs(value) > range; };
  const double terminal = m_stage.terminalFraction * (held(mv[0]) + held(mv[1]));
  bool any = false;
  for (int output = 0; output < kOutputCount; ++output) {
    const double v = mv[kOutputLead[output]];
    bool clipped;
    if (output < 2)
      clipped = beyond(v);
    else if (m_stage.chestGain == 0.0)
      clipped = beyond(terminal * m_stage.terminalGain);
    else if (m_stage.chestLeadHeld)
      clipped = beyond(v) || beyond((held(v) + terminal) * m_stage.chestGain);
    else
      clipped = beyond((v + terminal) * m_stage.chestGain);
    if (clipped) {
      ++m_perOutput[output];
      any = true;
    }
  }
  // Counted once however many outputs clip, so the counts per output may add up to more than this.
  if (any) ++m_samples;
}

std::string OutputClipping::Sentence(bool played) const {
  if (m_samples == 0) return "";
  std::string leads;
  for (int output = 0; output < kOutputCount; ++output)
    if (m_perOutput[output] > 0) leads += std::string(leads.empty() ? "" : ", ") + OutputName(output);
  char range[32];
  std::snprintf(range, sizeof range, "%g", m_stage.rangeMv);
  return std::to_string(m_samples) + (m_samples == 1 ? " sample" : " samples") +
         (played ? " left" : " leave") + " the device's output range of -" + std::string(range) + "..+" + range +
         " mV and " + (played ? "were" : "would be") + " played clipped on " + leads + ".";
}
