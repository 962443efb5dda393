/*
 * Walks the capture text once, parsing each slot line into an index and eight codes, then checks
 * the index against its predecessor and, when a period is given, the codes against the stored
 * first pass. Only the first fault gets a sentence in the result, while the counters run on to the
 * end of the file.
 */
#include "CaptureCheck.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Codes = std::array<int, 8>;

bool ParseLine(const char* line, uint64_t& index, Codes& codes) {
  int used = 0;
  // %n adds nothing to sscanf's return value, so 9 means the index and all eight codes were read,
  // and only then is used set.
  if (std::sscanf(line, "%" SCNu64 ",%d,%d,%d,%d,%d,%d,%d,%d%n", &index, &codes[0], &codes[1],
                  &codes[2], &codes[3], &codes[4], &codes[5], &codes[6], &codes[7], &used) != 9)
    return false;
  return line[used] == '\n' || line[used] == '\0';
}

}  // namespace

CaptureResult CheckCapture(const std::string& path, uint64_t period) {
  CaptureResult result;
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    result.problem = "cannot open the capture file " + path;
    return result;
  }
  std::vector<Codes> firstPass;
  char line[256];
  if (std::fgets(line, sizeof line, file) == nullptr || std::strncmp(line, "index,", 6) != 0) {
    result.problem = "the capture file has no header line";
    std::fclose(file);
    return result;
  }
  result.readable = true;
  uint64_t expected = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#') continue;  // a run's start or end mark
    uint64_t index = 0;
    Codes codes{};
    if (!ParseLine(line, index, codes)) {
      if (result.problem.empty())
        result.problem = "capture line " + std::to_string(result.slots + 2) + " is malformed";
      continue;
    }
    if (index != expected) {
      ++result.indexGaps;
      if (result.problem.empty())
        result.problem = "slot " + std::to_string(expected) + " is missing from the capture";
    }
    // Resuming from the index just read counts a run of lost slots once: index 7 where 5 was due
    // is one gap, and 8 is expected next.
    expected = index + 1;
    if (period > 0) {
      // With period 1000, slot 2500 is compared with entry 500 of the first pass.
      const uint64_t at = result.slots % period;
      if (result.slots < period) {
        firstPass.push_back(codes);
      } else if (codes != firstPass[at]) {
        if (result.mismatchedSlots++ == 0 && result.problem.empty())
          result.problem = "slot " + std::to_string(result.slots) + " (pass " +
                           std::to_string(result.slots / period + 1) +
                           ") differs from the same slot of the first pass";
      }
    }
    ++result.slots;
  }
  std::fclose(file);
  if (period > 0 && result.slots > period) result.comparedSlots = result.slots - period;
  return result;
}
