// Single-byte device commands and the generic command exchange.
#include "device/Device.h"
#include "device/DeviceProtocol.h"

namespace {
constexpr unsigned int kReplyPauseMs = 10;
}  // namespace

bool SendCommand(const unsigned char* command, int length, unsigned char* reply, int replyLength) {
  // A null reply or zero length means that no answer is wanted: nothing is read, so 0 is success
  // and -1 says the command did not go out.
  if (replyLength == 0 || reply == nullptr)
    return DeviceExchange(command, length, kReplyPauseMs, nullptr, 0, nullptr, 0) == 0;
  // A partial reply counts as failure.
  return DeviceExchange(command, length, kReplyPauseMs, nullptr, 0, reply, replyLength) ==
         replyLength;
}

void NotifyToStopOutputing() { DeviceWriteData(&kStopCommand, 1, 1); }

bool APClose() { return DeviceWriteData(&kCloseCommand, 1, 1) == 1; }
