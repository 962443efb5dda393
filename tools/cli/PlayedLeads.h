// What the simulator played, back in millivolts: the inverse of the DAC scale and of the wiring of
// the eight output channels, for the output modes that scale the chest channels by
// kChestScale (records of every kind but AHA and EDF, and the generated waveforms).
//
//   I, II        mv = (code - mid) / span * range      (12 bits: 2048, 2000; 16 bits: 32768, 32000)
//   channel k    carries V(8 - k) for k = 2..7 as (V + (I + II) / 3) * kChestScale, so
//                V = mv(code) / kChestScale - (I + II) / 3
//   III, aVR, aVL, aVF follow from I and II.
// Codes held at the ends of the range, calibration corrections and the noise overlay of built-in
// records are not undone: they are part of what was played.
#ifndef RHEO_CLI_PLAYED_LEADS_H
#define RHEO_CLI_PLAYED_LEADS_H

#include <array>
#include <vector>

#include "LeadSamples.h"

constexpr double kChestScale = 0.592731022038923;
constexpr double kOutputRangeMv = 5.0;  // the library's output range; no export changes it

// The twelve lead values that one slot of eight codes (by output channel) stands for.
std::array<double, kLeadCount> LeadsFromCodes(const std::array<int, 8>& codes, int dacBits);

// Every slot, timed from 0 at the given sample rate.
LeadSamples LeadsFromPlayedSlots(const std::vector<std::array<int, 8>>& slots, int dacBits,
                                 double rate);

#endif  // RHEO_CLI_PLAYED_LEADS_H
