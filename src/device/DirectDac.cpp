// Direct DAC commands: one static code on all eight outputs, the link id, and the compensation
// entry. Both commands are refused until the connection steps have run: a host calling them
// early would otherwise write into the middle of an identity exchange.
#include <ctime>
#include <mutex>
#include <random>

#include "device/Device.h"
#include "device/DeviceProtocol.h"

namespace {
constexpr unsigned int kReplyPauseMs = 10;
}  // namespace

RHEO_API int DACSendStaticValue(int code) {
  if (!DeviceIsReady()) return 0;
  unsigned char block[kStaticDacBlockSize];
  BuildStaticDacBlock(code, block);
  return DeviceWriteData(block, kStaticDacBlockSize, 1);
}

// The random byte comes from the library's own generator: reseeding the process's shared one
// would change the sequence the host gets from rand(). The reply is searched for by its header,
// so a stray byte before it cannot be taken for the id.
RHEO_API unsigned char GetLinkID() {
  if (!DeviceIsReady()) return 0;
  static std::mutex generatorMutex;
  static std::minstd_rand generator;
  unsigned char command[kLinkIdSize];
  {
    std::lock_guard<std::mutex> lock(generatorMutex);
    generator.seed(static_cast<std::minstd_rand::result_type>(time(nullptr)));
    BuildLinkIdCommand(static_cast<unsigned char>(generator() % 256), command);
  }
  unsigned char reply[kLinkIdSize] = {};
  if (DeviceExchange(command, kLinkIdSize, kReplyPauseMs, kLinkIdHeader, sizeof kLinkIdHeader,
                     reply, kLinkIdSize) != kLinkIdSize)
    return 0;
  return reply[2];
}

RHEO_API int DACCompensation(void (*)(int*)) { return 0; }
