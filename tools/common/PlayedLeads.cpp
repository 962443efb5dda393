// Decoding of played DAC codes back into the twelve leads.
#include "PlayedLeads.h"

#include <cstddef>

RHEO_OUTPUT_STAGE UsualOutputStage(int dacBits) {
  RHEO_OUTPUT_STAGE stage{};
  // Any width other than 16 is read with the 12-bit stage.
  RHEOGetOutputStage(WT_MIT, dacBits == 16 ? 16 : 12, &stage);
  return stage;
}

std::array<double, kLeadCount> LeadsFromCodes(const std::array<int, 8>& codes, int dacBits) {
  const RHEO_OUTPUT_STAGE stage = UsualOutputStage(dacBits);
  std::array<double, kLeadCount> mv{};
  RHEOLeadsFromCodes(&stage, codes.data(), mv.data());
  return mv;
}

LeadSamples LeadsFromPlayedSlots(const std::vector<std::array<int, 8>>& slots, int dacBits,
                                 double rate) {
  // Fetched once, as the stage depends on the width alone and serves every slot.
  const RHEO_OUTPUT_STAGE stage = UsualOutputStage(dacBits);
  LeadSamples samples(slots.size());
  for (size_t n = 0; n < slots.size(); ++n) {
    // Computed from the index rather than summed, so rounding does not build up: slot 250 at rate
    // 500 is at 0.5. The rate must not be zero.
    samples[n].time = static_cast<double>(n) / rate;
    RHEOLeadsFromCodes(&stage, slots[n].data(), samples[n].mv.data());
  }
  return samples;
}
