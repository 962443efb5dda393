// Twelve-lead samples as the host sees them: time in seconds and the values in millivolts in the
// library's order I, II, III, aVR, aVL, aVF, V1..V6.
#ifndef RHEO_CLI_LEAD_SAMPLES_H
#define RHEO_CLI_LEAD_SAMPLES_H

#include <array>
#include <vector>

constexpr int kLeadCount = 12;
constexpr const char* kLeadNames[kLeadCount] = {"I",  "II", "III", "aVR", "aVL", "aVF",
                                                "V1", "V2", "V3",  "V4",  "V5",  "V6"};

struct LeadSample {
  double time = 0;                      // s
  std::array<double, kLeadCount> mv{};  // mV
};

using LeadSamples = std::vector<LeadSample>;

#endif  // RHEO_CLI_LEAD_SAMPLES_H
