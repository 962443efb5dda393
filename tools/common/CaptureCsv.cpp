// Reading a capture file.
#include "CaptureCsv.h"

#include <charconv>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Turns the text of a capture into runs of slots in a single pass over its lines. ReadCaptureRuns
// does the parsing: run marks open and close entries of the result, and each slot line is added to
// the last entry after its index, code count and code range are checked. ReadCaptureCsv calls it
// and joins the runs into one list. The first line that does not fit ends the reading with an
// error naming it.
constexpr const char* kHeader = "index,c0,c1,c2,c3,c4,c5,c6,c7";

}  // namespace

// Slot indices count on across run marks, so joining the runs in order gives the play order. On
// failure slots keeps its former content, since it is cleared only after the parse succeeds.
bool ReadCaptureCsv(const std::string& text, int maxCode, std::vector<std::array<int, 8>>& slots,
                    std::string& error) {
  std::vector<CaptureRun> runs;
  if (!ReadCaptureRuns(text, maxCode, runs, error)) return false;
  slots.clear();
  for (const CaptureRun& run : runs) slots.insert(slots.end(), run.slots.begin(), run.slots.end());
  return true;
}

// On failure runs still holds what was read before the bad line, so callers must look at the
// result first.
bool ReadCaptureRuns(const std::string& text, int maxCode, std::vector<CaptureRun>& runs,
                     std::string& error, bool headed) {
  runs.clear();
  unsigned long long slotCount = 0;
  bool counted = headed;  // whether slotCount holds the next slot's index
  size_t begin = 0;       // of the next line
  unsigned long long number = 0;
  if (headed) {
    const size_t at = text.find('\n');
    // Without a line end, at is npos and the whole text is compared: a header alone is accepted
    // and gives no runs.
    if (text.substr(0, at) != kHeader) {
      error = std::string("its first line is not the capture header \"") + kHeader + "\".";
      return false;
    }
    begin = at == std::string::npos ? text.size() : at + 1;
    number = 1;
  } else if (text.compare(0, strlen(kHeader), kHeader) == 0) {
    // The extra 1 skips the header's line end; min keeps begin inside a text that stops right
    // after the header.
    begin = std::min(text.size(), strlen(kHeader) + 1);  // a tail read from the file's start
  }
  while (begin < text.size()) {
    ++number;
    size_t at = text.find('\n', begin);
    // A last line without its end is one the simulator is still writing: what it holds so far
    // may read as a slot with a code cut short.
    if (at == std::string::npos) break;
    const char* p = text.data() + begin;
    const char* end = text.data() + at;
    const size_t lineStart = begin;
    begin = at + 1;
    auto bad = [&](const std::string& why) {
      error = "line " + std::to_string(number) + " " + why + ".";
      return false;
    };
    if (p != end && *p == '#') {
      const std::string mark(p, end);
      char tail = 0;
      double rate = 0, time = -1, first = -1, last = -1;
      unsigned long long played = 0, underruns = 0;
      // The trailing %c detects leftover text, because it raises sscanf's count above fields. For
      // "# run 500 at 12.5" the plain form returns 2 instead of 1, then the form with a time
      // returns 2 as wanted and sets time to 12.5. A match of the plain form leaves time at -1.
      auto timed = [&](const char* form, int fields, auto*... values) {
        time = -1;
        const std::string withTime = std::string(form) + " at %lf%c";
        return sscanf(mark.c_str(), (std::string(form) + "%c").c_str(), values..., &tail) == fields ||
               (sscanf(mark.c_str(), withTime.c_str(), values..., &time, &tail) == fields + 1 &&
                time >= 0);
      };
      if (timed("# run %lf", 1, &rate) && rate > 0) {
        // A run mark opens a new run even when the one before has no end mark; that one keeps
        // ended false.
        runs.emplace_back().rate = rate;
        runs.back().position = lineStart;
        runs.back().startedAt = time;
      } else if ((timed("# end %llu %llu", 2, &played, &underruns) ||
                  (sscanf(mark.c_str(), "# end %llu %llu at %lf slots %lf %lf%c", &played,
                          &underruns, &time, &first, &last, &tail) == 5 &&
                   time >= 0 && first >= 0 && last >= first)) &&
                 !runs.empty() && !runs.back().ended) {
        runs.back().ended = true;
        runs.back().played = played;
        runs.back().underruns = underruns;
        runs.back().endedAt = time;
        runs.back().firstSlotAt = first;
        runs.back().lastSlotAt = last;
      } else {
        return bad("is neither a slot nor a run mark (\"# run RATE\", \"# end PLAYED UNDERRUNS\")");
      }
      continue;
    }
    // Slots before any mark, or after an end mark with no new run mark, get a run of their own
    // with rate 0.
    if (runs.empty() || runs.back().ended) runs.emplace_back().position = lineStart;
    unsigned long long index = 0;
    auto read = std::from_chars(p, end, index);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ',')
      return bad("does not start with a slot index");
    // In a tail the first index sets the count: if it starts at slot 1200, the next must be 1201.
    // With a header the count starts at 0.
    if (!counted) slotCount = index;
    counted = true;
    if (index != slotCount) return bad("holds slot " + std::to_string(index) + " out of order");
    p = read.ptr;
    std::array<int, 8> codes{};
    // Each round starts with p on the comma before a code and leaves it just past that code's
    // digits.
    for (int& code : codes) {
      if (p == end || *p != ',') return bad("does not hold eight DAC codes");
      read = std::from_chars(p + 1, end, code);
      if (read.ec != std::errc() || read.ptr == p + 1) return bad("does not hold eight DAC codes");
      if (code < 0 || code > maxCode)
        return bad("holds the code " + std::to_string(code) + ", outside 0.." +
                   std::to_string(maxCode) + " of the DAC width given");
      p = read.ptr;
    }
    if (p != end) return bad("holds more than eight DAC codes");
    runs.back().slots.push_back(codes);
    ++slotCount;
  }
  return true;
}
