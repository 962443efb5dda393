// Where a record has no sample: the stretches of each of the twelve leads that the record's
// "no sample" codes leave without a signal. The library plays them holding the last value; a
// strip draws them as gaps.
#ifndef RHEO_CLI_LEAD_GAPS_H
#define RHEO_CLI_LEAD_GAPS_H

#include <rheo/rheo.h>

#include <string>

#include "LeadStrip.h"

// The gaps of the WFDB record at headerPath in [start, end) seconds, for the leads its signals
// drive as header maps them (I and II also for the four limb leads made from them). Empty when
// the record cannot be read.
LeadGaps FindLeadGaps(const std::string& headerPath, const ECG_HEADER& header, double start,
                      double end);

#endif  // RHEO_CLI_LEAD_GAPS_H
