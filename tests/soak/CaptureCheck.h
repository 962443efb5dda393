// What the device played, read back from the simulator's capture file: every slot in order, and
// for a looping record every pass equal to the first, so a dropped, repeated or torn packet or a
// seam at the loop's end shows up however late in the run it happens.
#ifndef RHEO_SOAK_CAPTURE_CHECK_H
#define RHEO_SOAK_CAPTURE_CHECK_H

#include <cstdint>
#include <string>

struct CaptureResult {
  bool readable = false;
  std::string problem;           // first fault found, empty when none
  uint64_t slots = 0;            // slots in the file
  uint64_t indexGaps = 0;        // lines whose index is not the one after the previous line
  uint64_t mismatchedSlots = 0;  // slots of a later pass that differ from the first pass
  uint64_t comparedSlots = 0;    // slots after the first pass, each compared with it
};

// period: slots in one pass of the record; 0 skips the pass comparison.
CaptureResult CheckCapture(const std::string& path, uint64_t period);

#endif  // RHEO_SOAK_CAPTURE_CHECK_H
