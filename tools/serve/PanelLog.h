// The panel's run log as a client downloads it: every output with its source, start, rate, the
// wall-clock time of its first sample, samples played, length, the device's underruns and who
// started it. The JSON is `rheo play --log`'s (RunLog.h), so `rheo ann write --log` and `ann
// align` read it; the CSV holds the same columns.
#ifndef RHEO_SERVE_PANEL_LOG_H
#define RHEO_SERVE_PANEL_LOG_H

#include <deque>
#include <string>

#include "PanelState.h"

// liveUnderruns: the device's count now, for a last output not stopped yet (its own is unset).
std::string PanelLogJson(const std::deque<LoggedOutput>& log, long long liveUnderruns);
std::string PanelLogCsv(const std::deque<LoggedOutput>& log, long long liveUnderruns);

#endif  // RHEO_SERVE_PANEL_LOG_H
