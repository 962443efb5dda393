// Timed, non-blocking reads and writes on the claimed port. One timeout budget serves a whole
// call; writes go out in chunks of at most 64 bytes, each after its own readiness wait.
//
// g_ExchangeMutex makes each write and each command-and-reply exchange one unit on the wire: no
// other thread's bytes go out between a command and its reply, or inside a packet. It is taken
// before g_PortMutex and never by DeviceClose, which wakes a transfer under it through the port's
// eventfd, so a slow or silent device holds it for one timeout at most.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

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
// What a playing device may still send after the stop command: a request or report in flight.
constexpr unsigned int kQuiesceSettleMs = 50;

std::mutex g_ExchangeMutex;
std::atomic<bool> g_bStreaming{false};

int DoReadData(CPortTransfer& port, unsigned char* buffer, int length) {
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

int DoWriteData(CPortTransfer& port, const unsigned char* buffer, int length) {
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

// Reads until a reply beginning with header is complete, within one read-timeout budget.
int DoReadReply(CPortTransfer& port, const unsigned char* header, int headerLength,
                unsigned char* reply, int replyLength, int* received, unsigned char* raw) {
  CReplyScanner scanner(header, headerLength, reply, replyLength);
  const int64_t deadline = MonotonicDeadlineNs(g_nDeviceReadTimeout.load());
  unsigned char chunk[kHWInfoSize];
  while (!scanner.Complete()) {
    if (port.Wait(POLLIN, RemainingMs(deadline)) != CPortTransfer::Readiness::Ready) break;
    const int want = std::min(scanner.Missing(), static_cast<int>(sizeof chunk));
    const ssize_t got = read(port.Descriptor(), chunk, static_cast<size_t>(want));
    if (got > 0) {
      const uint64_t before = scanner.Received();
      if (raw != nullptr && before < static_cast<uint64_t>(replyLength))
        memcpy(raw + before, chunk, std::min<size_t>(static_cast<size_t>(got), replyLength - before));
      scanner.Feed(chunk, static_cast<int>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      SleepEx(kNotReadyPauseMs);
    } else {
      break;
    }
  }
  if (received != nullptr) *received = static_cast<int>(std::min<uint64_t>(scanner.Received(), 0x7FFFFFFF));
  return scanner.Complete() ? replyLength : -1;
}

void DiscardInput(CPortTransfer& port, int queues) { tcflush(port.Descriptor(), queues); }

}  // namespace

int DeviceReadData(unsigned char* buffer, int length) {
  CPortTransfer port;
  if (!port.IsOpen()) return 0;
  return DoReadData(port, buffer, length);
}

int DeviceWriteData(const unsigned char* buffer, int length, int) {
  std::lock_guard<std::mutex> exchange(g_ExchangeMutex);
  CPortTransfer port;
  if (!port.IsOpen()) return 0;
  return DoWriteData(port, buffer, length);
}

int DeviceExchange(const unsigned char* command, int commandLength, unsigned int pauseMs,
                   const unsigned char* header, int headerLength, unsigned char* reply,
                   int replyLength, int* received, unsigned char* raw) {
  if (received != nullptr) *received = 0;
  std::lock_guard<std::mutex> exchange(g_ExchangeMutex);
  if (g_bStreaming.load()) return -1;
  CPortTransfer port;
  if (!port.IsOpen()) return -1;
  DiscardInput(port, TCIFLUSH);  // a late reply to an earlier command must not answer this one
  if (DoWriteData(port, command, commandLength) != commandLength) return -1;
  if (pauseMs > 0) SleepEx(pauseMs);
  if (replyLength <= 0 || reply == nullptr) return 0;
  if (header != nullptr && headerLength > 0)
    return DoReadReply(port, header, headerLength, reply, replyLength, received, raw);
  const int got = DoReadData(port, reply, replyLength);
  if (received != nullptr) *received = got > 0 ? got : 0;
  return got;
}

void DeviceQuiesce() {
  std::lock_guard<std::mutex> exchange(g_ExchangeMutex);
  CPortTransfer port;
  if (!port.IsOpen()) return;
  DiscardInput(port, TCIOFLUSH);
  if (DoWriteData(port, &kStopCommand, 1) != 1) return;
  SleepEx(kQuiesceSettleMs);
  DiscardInput(port, TCIFLUSH);
}

void DeviceSetStreaming(bool streaming) { g_bStreaming.store(streaming); }

int DeviceReadAvailable(unsigned char* buffer, int length, int cancelFd, int timeoutMs) {
  CPortTransfer port;
  if (!port.IsOpen()) return -1;
  for (;;) {
    switch (port.Wait(POLLIN, timeoutMs, cancelFd)) {
      case CPortTransfer::Readiness::Cancelled: return 0;
      case CPortTransfer::Readiness::TimedOut: return kReadTimedOut;
      case CPortTransfer::Readiness::Ready: break;
      case CPortTransfer::Readiness::Failed:
        if (errno == EINTR) continue;
        return -1;
      default: return -1;
    }
    const ssize_t got = read(port.Descriptor(), buffer, static_cast<size_t>(length));
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    return -1;  // readable, yet nothing: the device hung up
  }
}

void DeviceStoreTimeouts(unsigned int readMs, unsigned int writeMs) {
  g_nDeviceReadTimeout.store(readMs);
  g_nDeviceWriteTimeout.store(writeMs);
}

void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs) {
  DeviceStoreTimeouts(readMs, writeMs);
  CPortTransfer port;
  if (!port.IsOpen()) return;
  const int64_t readDeadline = MonotonicDeadlineNs(readMs);
  if (port.Wait(POLLIN, RemainingMs(readDeadline)) == CPortTransfer::Readiness::Closing) return;
  const int64_t writeDeadline = MonotonicDeadlineNs(writeMs);
  port.Wait(POLLOUT, RemainingMs(writeDeadline));
}
