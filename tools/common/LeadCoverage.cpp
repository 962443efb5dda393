// What stands behind each lead.
#include "LeadCoverage.h"

LeadCoverage LeadCoverage::All() {
  LeadCoverage coverage;
  coverage.signal.fill(true);
  return coverage;
}

LeadCoverage CoverageOf(const RHEO_WAVEFORM_DESCRIPTION& description) {
  LeadCoverage coverage;
  for (int lead = 0; lead < kLeadCount; ++lead) {
    const RHEO_LEAD_DESCRIPTION& d = description.leads[lead];
    coverage.signal[lead] = d.kind != RHEO_LEAD_ABSENT && d.reported;
  }
  const bool i = description.leads[0].kind == RHEO_LEAD_DRIVEN;
  const bool ii = description.leads[1].kind == RHEO_LEAD_DRIVEN;
  // Without a signal on III there is nothing to explain, and the limb leads get no derivation
  // text.
  if (!coverage.signal[2]) return coverage;
  if (!i) {
    // I is 0: III = II, aVR = aVL = -II/2, aVF = II.
    coverage.derivation[2] = "= II, no I";
    coverage.derivation[3] = "= -II/2, no I";
    coverage.derivation[4] = "= -II/2, no I";
    coverage.derivation[5] = "= II, no I";
  } else if (!ii) {
    // II is 0: III = -I, aVR = -I/2, aVL = I, aVF = -I/2.
    coverage.derivation[2] = "= -I, no II";
    coverage.derivation[3] = "= -I/2, no II";
    coverage.derivation[4] = "= I, no II";
    coverage.derivation[5] = "= -I/2, no II";
  }
  return coverage;
}

LeadCoverage CoverageOfOutputs(const std::array<bool, kOutputCount>& driven) {
  RHEO_WAVEFORM_DESCRIPTION description{};
  for (auto& lead : description.leads) lead = {RHEO_LEAD_ABSENT, -1, true};
  // Output and lead numbers differ from the third on: output 2 is lead 6.
  for (int output = 0; output < kOutputCount; ++output)
    if (driven[output]) description.leads[kOutputLead[output]].kind = RHEO_LEAD_DRIVEN;
  if (driven[0] || driven[1])
    for (int lead = 2; lead <= 5; ++lead) description.leads[lead].kind = RHEO_LEAD_DERIVED;
  return CoverageOf(description);
}

std::string LeadLabel(const LeadCoverage& coverage, int lead) {
  const std::string name = kLeadNames[lead];
  return coverage.derivation[lead].empty() ? name : name + " (" + coverage.derivation[lead] + ")";
}
