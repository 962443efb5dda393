// Decoding of played DAC codes back into the twelve leads.
#include "PlayedLeads.h"

#include <cstddef>

namespace {

// Turns the eight DAC codes of a slot back into twelve leads. CodeToMv undoes the scale around
// mid: 12-bit code 2448 is 400 / 2000 * 5 = 1 mV. LeadsFromCodes undoes the wiring, and
// LeadsFromPlayedSlots does so per slot, timing each by its index over the rate.
double CodeToMv(int code, int dacBits) {
  const double mid = dacBits == 16 ? 32768.0 : 2048.0;
  const double span = dacBits == 16 ? 32000.0 : 2000.0;
  return (code - mid) / span * kOutputRangeMv;
}

}  // namespace

std::array<double, kLeadCount> LeadsFromCodes(const std::array<int, 8>& codes, int dacBits) {
  std::array<double, kLeadCount> mv{};
  const double i = CodeToMv(codes[0], dacBits);
  const double ii = CodeToMv(codes[1], dacBits);
  const double iii = ii - i;
  mv[0] = i;
  mv[1] = ii;
  mv[2] = iii;
  mv[3] = -(i + ii) / 2;
  mv[4] = (i - iii) / 2;
  mv[5] = (ii + iii) / 2;
  // Channels 2..7 carry V6..V1; V1 sits at index 6 of the lead values.
  for (int channel = 2; channel < 8; ++channel)
    mv[13 - channel] = CodeToMv(codes[channel], dacBits) / kChestScale - (i + ii) / 3;
  return mv;
}

LeadSamples LeadsFromPlayedSlots(const std::vector<std::array<int, 8>>& slots, int dacBits,
                                 double rate) {
  LeadSamples samples(slots.size());
  for (size_t n = 0; n < slots.size(); ++n) {
    samples[n].time = static_cast<double>(n) / rate;
    samples[n].mv = LeadsFromCodes(slots[n], dacBits);
  }
  return samples;
}
