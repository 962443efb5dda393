// Timed, non-blocking reads and writes on the claimed port. One timeout budget serves a whole
// call; writes go out in chunks of at most 64 bytes, each after its own readiness wait.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "device/Device.h"
#include "device/PortState.h"
#include "platform/MonotonicClock.h"
#include "platform/Thread.h"

std::atomic<unsigned int> g_nDeviceReadTimeout{1000};
std::atomic<unsigned int> g_nDeviceWriteTimeout{2000};

long (*g_pfnPortWrite)(int, const void*, unsigned long) = [](int fd, const void* data,
                                                            unsigned long length) -> long {
  return write(fd, data, length);
};

namespace {
constexpr int kWriteChunk = 64;
constexpr unsigned int kNotReadyPauseMs = 10;
}  // namespace

int DeviceReadData(unsigned char* buffer, int length) {
  CPortTransfer port;
  if (!port.IsOpen()) return 0;
  const int64_t deadline = MonotonicDeadlineNs(g_nDeviceReadTimeout.load());
  int count = 0;
  while (count < length) {
    if (port.Wait(POLLIN, RemainingMs(deadline)) != CPortTransfer::Readiness::Ready)
      return count > 0 ? count : -1;
    const ssize_t got = read(port.Descriptor(), buffer + count, static_cast<size_t>(length - count));
    if (got > 0) {
      count += static_cast<int>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      SleepEx(kNotReadyPauseMs);
    } else {
      return count;  // hung up (readable, yet nothing) or a read error
    }
  }
  return count;
}

int DeviceWriteData(const unsigned char* buffer, int length, int) {
  CPortTransfer port;
  if (!port.IsOpen()) return 0;
  const int64_t deadline = MonotonicDeadlineNs(g_nDeviceWriteTimeout.load());
  int count = 0;
  while (count < length) {
    if (port.Wait(POLLOUT, RemainingMs(deadline)) != CPortTransfer::Readiness::Ready) return 0;
    const size_t chunk = static_cast<size_t>(std::min(length - count, kWriteChunk));
    const long put = g_pfnPortWrite(port.Descriptor(), buffer + count, chunk);
    if (put > 0) {
      count += static_cast<int>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      SleepEx(kNotReadyPauseMs);
    } else {
      return count;
    }
  }
  return count;
}

void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs) {
  g_nDeviceReadTimeout.store(readMs);
  g_nDeviceWriteTimeout.store(writeMs);
  CPortTransfer port;
  if (!port.IsOpen()) return;
  const int64_t readDeadline = MonotonicDeadlineNs(readMs);
  if (port.Wait(POLLIN, RemainingMs(readDeadline)) == CPortTransfer::Readiness::Closing) return;
  const int64_t writeDeadline = MonotonicDeadlineNs(writeMs);
  port.Wait(POLLOUT, RemainingMs(writeDeadline));
}
