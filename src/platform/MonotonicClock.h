// Deadlines on the monotonic clock, shared by the waits and the timed serial transfers.
#ifndef RHEO_PLATFORM_MONOTONIC_CLOCK_H
#define RHEO_PLATFORM_MONOTONIC_CLOCK_H

#include <cstdint>
#include <ctime>

inline int64_t MonotonicNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline int64_t MonotonicDeadlineNs(unsigned int milliseconds) {
  return MonotonicNowNs() + static_cast<int64_t>(milliseconds) * 1000000;
}

inline timespec ToTimespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Whole milliseconds left until the deadline, rounded up so that a wait never returns just
// short of it; 0 once it has passed.
inline int RemainingMs(int64_t deadlineNs) {
  int64_t left = deadlineNs - MonotonicNowNs();
  if (left <= 0) return 0;
  int64_t ms = (left + 999999) / 1000000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

#endif  // RHEO_PLATFORM_MONOTONIC_CLOCK_H
