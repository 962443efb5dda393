// What the simulator played, back in millivolts, through the library's inverse of its output
// stage (RHEOLeadsFromCodes). A capture does not say which kind of source was played: it is read
// with the stage of every kind but AHA and EDF, whose chest outputs are scaled otherwise.
// Codes held at the ends of the range, calibration corrections and the noise overlay of built-in
// records are not undone: they are part of what was played.
#ifndef RHEO_CLI_PLAYED_LEADS_H
#define RHEO_CLI_PLAYED_LEADS_H

#include <rheo/describe.h>

#include <array>
#include <vector>

#include "LeadSamples.h"

// The stage of the usual kinds at a DAC width (12 or 16).
RHEO_OUTPUT_STAGE UsualOutputStage(int dacBits);

// The twelve lead values that one slot of eight codes (by output channel) stands for.
std::array<double, kLeadCount> LeadsFromCodes(const std::array<int, 8>& codes, int dacBits);

// Every slot, timed from 0 at the given sample rate.
LeadSamples LeadsFromPlayedSlots(const std::vector<std::array<int, 8>>& slots, int dacBits,
                                 double rate);

#endif  // RHEO_CLI_PLAYED_LEADS_H
