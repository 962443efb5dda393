// The unit text of a WFDB header's signal lines. The record library keeps only the first
// character of a unit, so the host reads the rest from the header file itself.
#ifndef RHEO_CLI_SIGNAL_UNITS_H
#define RHEO_CLI_SIGNAL_UNITS_H

#include <string>
#include <vector>

// One entry per signal line that the record library accepts, in order and at most `signals`:
// the lines after the record line that are not comments ('#' first) and whose file name holds
// ".dat". Each entry is the text after the first '/' of the line's gain field, empty when there
// is none.
std::vector<std::string> SignalUnits(const std::string& headerText, long signals);

#endif  // RHEO_CLI_SIGNAL_UNITS_H
