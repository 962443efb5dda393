// Counting samples beyond the output range, channel by channel as the device is driven.
#include "OutputRange.h"

#include <algorithm>
#include <cmath>

#include "LeadMap.h"
#include "PlayedLeads.h"

namespace {

constexpr double kTerminalThird = 1.0 / 3;
constexpr double kEdfAhaDivisor = 1.665;

double Held(double mv) { return std::clamp(mv, -kOutputRangeMv, kOutputRangeMv); }

}  // namespace

void OutputClipping::Add(const std::array<double, kLeadCount>& mv) {
  bool any = false;
  auto beyond = [](double value) { return std::fabs(value) > kOutputRangeMv; };
  const double i = mv[0], ii = mv[1];
  const double terminal = kTerminalThird * (Held(i) + Held(ii));
  for (int output = 0; output < kOutputCount; ++output) {
    const double v = mv[kOutputLead[output]];
    bool clipped;
    if (output < 2)
      clipped = beyond(v);
    else if (m_stage == ChestStage::Standard)
      clipped = beyond(v) || beyond((Held(v) + terminal) * kChestScale);
    else
      clipped = beyond((v + terminal) / kEdfAhaDivisor);
    if (clipped) {
      ++m_perOutput[output];
      any = true;
    }
  }
  // A sample beyond the range on three outputs adds one to each of them but only one here.
  if (any) ++m_samples;
}

std::string OutputClipping::Sentence(bool played) const {
  if (m_samples == 0) return "";
  std::string leads;
  for (int output = 0; output < kOutputCount; ++output)
    if (m_perOutput[output] > 0) leads += std::string(leads.empty() ? "" : ", ") + OutputName(output);
  return std::to_string(m_samples) + (m_samples == 1 ? " sample" : " samples") +
         (played ? " left" : " leave") + " the device's output range of -5..+5 mV and " +
         (played ? "were" : "would be") + " played clipped on " +
         leads + ".";
}
