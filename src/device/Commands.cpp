// Single-byte device commands and the generic command exchange.
#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "platform/Thread.h"

namespace {
constexpr unsigned char kStopCommand = 0x53;   // 'S'
constexpr unsigned char kCloseCommand = 0x43;  // 'C'
constexpr unsigned int kReplyPauseMs = 10;
}  // namespace

bool SendCommand(const unsigned char* command, int length, unsigned char* reply, int replyLength) {
  if (DeviceWriteData(command, length, 1) != length) return false;
  SleepEx(kReplyPauseMs);
  if (replyLength == 0 || reply == nullptr) return true;
  return DeviceReadData(reply, replyLength) == replyLength;
}

void NotifyToStopOutputing() { DeviceWriteData(&kStopCommand, 1, 1); }

bool APClose() { return DeviceWriteData(&kCloseCommand, 1, 1) == 1; }
