// Which signal of a record drives which output, read from and written into the record header
// the library returned: shown as "MLII -> II, V5 -> V5, unmapped: I III aVR ...", and changed by
// --map LEAD=SIGNAL,... (the outputs I, II, V1..V6; a signal named by its label).
#ifndef RHEO_CLI_LEAD_MAP_H
#define RHEO_CLI_LEAD_MAP_H

#include <rheo/rheo.h>

#include <array>
#include <string>

#include "LeadCoverage.h"

// The outputs a signal of header drives.
std::array<bool, kOutputCount> DrivenOutputs(const ECG_HEADER& header);

// "MLII -> II, V5 -> V5, unmapped: I III aVR aVL aVF V1 V2 V3 V4 V6": the signals that drive an
// output, in signal order, then the twelve leads that have no signal of their own (the limb
// leads III..aVF count as their own while I and II both are driven).
std::string DescribeMapping(const ECG_HEADER& header);

// Applies text ("II=MLII,V1=V5") to the Mapping entries of header: each named signal drives the
// named output, and no other signal drives that output any more. False with a sentence in error
// (header untouched) for an output or a signal that does not exist.
bool ApplyLeadMap(const std::string& text, ECG_HEADER& header, std::string& error);

// The output name of an ECG_Lead value ("I", "II", "V1".."V6"), "" for LEAD_NONE.
const char* OutputName(int lead);

#endif  // RHEO_CLI_LEAD_MAP_H
