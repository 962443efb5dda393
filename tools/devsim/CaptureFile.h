// The --capture CSV: a header line, then one line per played slot, "index,c0,...,c7". Each run
// of the device (start command to stop) begins with "# run RATE at T" (samples per second) and
// ends with "# end PLAYED UNDERRUNS at T", its own counts; T is when the command came, in seconds
// of the machine's monotonic clock. A run that played a slot adds "slots FIRST LAST", when its
// first and last slot were played: the gap between two runs as the outputs show it is from the
// one's LAST to the next one's FIRST, where the commands' times leave out the first packet's way
// and the clock's first tick. So a reader can tell the runs apart, and the time between them,
// while the simulator is still running: what was played is flushed as it is played.
#ifndef RHEO_DEVSIM_CAPTURE_FILE_H
#define RHEO_DEVSIM_CAPTURE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "DevicePlayer.h"
#include "MessageParser.h"
#include "PlaybackMessages.h"

namespace devsim {

class CaptureFile {
 public:
  CaptureFile() = default;
  ~CaptureFile();  // Close()
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Creates (or truncates) the file and writes the header; false with a reason in *error.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_file != nullptr; }
  void Write(uint64_t index, const Frame& frame);
  void BeginRun(double rate, Clock::time_point at);
  void EndRun(uint64_t played, uint64_t underruns, Clock::time_point at, const RunSlots& slots);
  // Hands what was written so far to the file.
  void Flush();
  // Flushes and closes; false when anything written was lost.
  bool Close();

 private:
  FILE* m_file = nullptr;
  bool m_failed = false;
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_CAPTURE_FILE_H
