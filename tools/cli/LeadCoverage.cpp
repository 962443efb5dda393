// What stands behind each lead.
#include "LeadCoverage.h"

// Works out which leads carry a signal and which merely repeat another one, and turns that into
// the label shown on a strip. A derivation is set only for a limb lead that also has its signal
// flag set, so the two fields never contradict each other.
LeadCoverage LeadCoverage::All() {
  LeadCoverage coverage;
  coverage.signal.fill(true);
  return coverage;
}

LeadCoverage CoverageOfOutputs(const std::array<bool, kOutputCount>& driven, bool limbReported,
                               bool chestReported) {
  LeadCoverage coverage;
  const bool i = driven[0], ii = driven[1];
  coverage.signal[0] = i;
  coverage.signal[1] = ii;
  for (int output = 2; output < kOutputCount; ++output)
    coverage.signal[kOutputLead[output]] = chestReported && driven[output];
  const bool limb = limbReported && (i || ii);
  for (int lead = 2; lead <= 5; ++lead) coverage.signal[lead] = limb;
  if (limb && !i) {
    // I is 0: III = II, aVR = aVL = -II/2, aVF = II.
    coverage.derivation[2] = "= II, no I";
    coverage.derivation[3] = "= -II/2, no I";
    coverage.derivation[4] = "= -II/2, no I";
    coverage.derivation[5] = "= II, no I";
  } else if (limb && !ii) {
    // II is 0: III = -I, aVR = -I/2, aVL = I, aVF = -I/2.
    coverage.derivation[2] = "= -I, no II";
    coverage.derivation[3] = "= -I/2, no II";
    coverage.derivation[4] = "= I, no II";
    coverage.derivation[5] = "= -I/2, no II";
  }
  return coverage;
}

std::string LeadLabel(const LeadCoverage& coverage, int lead) {
  const std::string name = kLeadNames[lead];
  return coverage.derivation[lead].empty() ? name : name + " (" + coverage.derivation[lead] + ")";
}
