// Reading a record's missing samples through the record library (NaN from its physical reader).
#include "LeadGaps.h"

#include <rheo/wfdb.h>

#include <cmath>
#include <memory>
#include <vector>

#include "LeadCoverage.h"

namespace {

// Finds the stretches where a record's samples read as NaN and lists them per lead as start and
// end times in seconds. FindLeadGaps opens the record, picks the signal behind each output, then
// walks the frames, extending or closing a gap on each lead. The deleter frees the header on every
// return path.
struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};

}  // namespace

LeadGaps FindLeadGaps(const std::string& headerPath, const ECG_HEADER& header, double start,
                      double end) {
  LeadGaps gaps{};
  std::string path = headerPath;
  std::unique_ptr<WFDB_HEADER, HeaderDeleter> record(WFDBReadHeader(path.data()));
  const std::string::size_type slash = headerPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : headerPath.substr(0, slash + 1);
  if (record == nullptr || !WFDBLoadSignal(folder.c_str(), record.get())) return gaps;
  const long signals = record->NumberOfSignals;
  const long rate = record->SamplingFrequency;
  // source holds indices into header.Leads and is used on frames of this record, so both must have
  // the same number of signals.
  if (signals < 1 || rate <= 0 || signals != header.NumberOfSignals) return gaps;
  // The signal of each output: the first mapped to it, as the library plays it.
  int source[kOutputCount];
  for (int o = 0; o < kOutputCount; ++o) {
    source[o] = -1;
    // Counting down lets the lowest index win when several signals map to one output.
    for (long j = header.NumberOfSignals - 1; j >= 0; --j)
      if (header.Leads[j].Mapping == o) source[o] = static_cast<int>(j);
  }
  // The seek goes to a whole second, so frames before start are read and passed over. For start
  // 2.5 at 360 samples a second, reading begins at frame 720 and gaps count from frame 900.
  const int whole = static_cast<int>(std::floor(start));
  if (whole < 0 || !WFDBSeek(record.get(), whole)) return gaps;

  std::vector<double> frame(static_cast<size_t>(signals));
  bool open[kLeadCount] = {};
  for (long f = static_cast<long>(whole) * rate;; ++f) {
    const double time = static_cast<double>(f) / static_cast<double>(rate);
    if (time >= end || WFDBNextSample(record.get(), frame.data(), 1) != 1) break;
    bool missing[kLeadCount] = {};
    for (int o = 0; o < kOutputCount; ++o)
      missing[kOutputLead[o]] = source[o] >= 0 && std::isnan(frame[static_cast<size_t>(source[o])]);
    for (int lead = 2; lead < 6; ++lead) missing[lead] = missing[0] || missing[1];
    const double next = static_cast<double>(f + 1) / static_cast<double>(rate);
    for (int lead = 0; lead < kLeadCount; ++lead) {
      // The small tolerance keeps a frame lying exactly at start from being dropped by rounding.
      if (!missing[lead] || time + 1e-9 < start) {
        open[lead] = false;
        continue;
      }
      // A missing frame right after another lengthens the open gap, so one stretch gives one
      // entry.
      if (open[lead]) {
        gaps[lead].back().second = next;
      } else {
        gaps[lead].emplace_back(time, next);
        open[lead] = true;
      }
    }
  }
  return gaps;
}
