// The wait loop of a playing output.
#include "OutputWait.h"

#include <algorithm>

OutputEnd WaitForOutput(InterruptWatch& interrupt, const DeviceSession& session,
                        std::chrono::steady_clock::time_point deadline, int periodMs,
                        const std::function<bool()>& ended, const std::function<void()>& progress) {
  using std::chrono::steady_clock;
  for (;;) {
    // A short last wait, so that the deadline is kept to the millisecond rather than the period.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    interrupt.Wait(static_cast<int>(std::clamp<long long>(left.count(), 1, periodMs)));
    const bool end = ended();
    if (interrupt.Signal() != 0) return OutputEnd::Interrupted;
    if (session.Lost()) return OutputEnd::Lost;
    if (end) return OutputEnd::Ended;
    if (steady_clock::now() >= deadline) return OutputEnd::TimeUp;
    if (progress) progress();
  }
}
