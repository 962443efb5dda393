// The run log of `rheo play --log` and `rheo run --log`: per output, what was played and when, so
// that the beats a monitor time-stamped can be placed in the record's samples (`rheo ann write`,
// `ann align`).
#ifndef RHEO_CLI_RUN_LOG_H
#define RHEO_CLI_RUN_LOG_H

#include <cstddef>
#include <string>
#include <vector>

struct RunLogOutput {
  std::string record;        // the source as given
  double start = 0;          // s into the record where playing began
  double rate = 0;           // samples per second
  double firstSampleUnix = 0;  // wall-clock time of the first sample played, s since 1970 (UTC)
  long samplesPlayed = 0;
};

// The wall-clock time of an output's first sample, from the library's reports of the samples
// played: the earliest time a report implies (its arrival less the output time it reports), so
// that the dispatcher's lateness only makes later reports imply later times.
struct FirstSampleClock {
  double unixSeconds = 0;  // 0 until the first report

  void Report(double secondsSinceFirstSample);
};

// {"outputs": [{"record": ..., "start": ..., "rate": ..., "first_sample_time": ISO-8601,
// "first_sample_unix": ..., "samples_played": ...}]}: one output for `rheo play`, one per step
// played for `rheo run`.
std::string RunLogJson(const std::vector<RunLogOutput>& outputs);

// The output (0: the first) of a log written by RunLogJson. False with a sentence when there is
// no such output or a field is missing or not of its kind.
bool ReadRunLog(const std::string& text, RunLogOutput& output, std::string& error,
                size_t index = 0);

// "2027-01-02T07:45:00.123456Z" for a Unix time.
std::string IsoTime(double unixSeconds);
// Reads an ISO-8601 time "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]" (a blank for T allowed;
// without a zone it is UTC) as Unix seconds; false for anything else.
bool ReadIsoTime(const std::string& text, double& unixSeconds);

#endif  // RHEO_CLI_RUN_LOG_H
