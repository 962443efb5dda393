// The simulator's --capture file read back: a header "index,c0,...,c7", then one line per played
// slot with its index and the eight DAC codes by output channel. Lines "# run RATE" and
// "# end PLAYED UNDERRUNS" (each may end in "at T", seconds of the simulator's monotonic clock;
// an end mark with its time may add "slots FIRST LAST", when the run's first and last slot were
// played) mark where each of the device's runs begins and ends.
#ifndef RHEO_CLI_CAPTURE_CSV_H
#define RHEO_CLI_CAPTURE_CSV_H

#include <array>
#include <string>
#include <vector>

// The largest code a DAC of that many bits (12 or 16) takes: the maxCode of the readers below.
constexpr int LargestCode(int dacBits) { return (1 << dacBits) - 1; }

// The slots of text in play order. False with a sentence (naming the line) for a header or a
// line of another form, a code outside 0..maxCode, or an index out of sequence. A last line
// without its line end is left out: the simulator is still writing it.
bool ReadCaptureCsv(const std::string& text, int maxCode, std::vector<std::array<int, 8>>& slots,
                    std::string& error);

// The same, split by run; slots before the first run mark (a capture without marks) form a run of
// rate 0. A run still playing has ended false and its counts 0. headed false: text is the tail
// of a capture from the start of a line, without the header, its slot indices counted on from
// the first one in it.
struct CaptureRun {
  size_t position = 0;  // of its first line in text
  double rate = 0;
  std::vector<std::array<int, 8>> slots;
  bool ended = false;
  unsigned long long played = 0, underruns = 0;  // as the device counted them, at the end mark
  double startedAt = -1, endedAt = -1;            // s; -1 when the marks carry no time
  double firstSlotAt = -1, lastSlotAt = -1;       // s; -1 when the end mark gives none
};
bool ReadCaptureRuns(const std::string& text, int maxCode, std::vector<CaptureRun>& runs,
                     std::string& error, bool headed = true);

#endif  // RHEO_CLI_CAPTURE_CSV_H
