// Direct DAC commands: one static code on all eight outputs, the link id, and the compensation
// entry.
#include <ctime>
#include <mutex>
#include <random>

#include "device/Device.h"
#include "device/DeviceProtocol.h"

namespace {
constexpr int kStaticBlockSize = 64;
constexpr int kChannels = 8;
constexpr int kCodeBits = 12;
}  // namespace

RHEO_API int DACSendStaticValue(int code) {
  unsigned char block[kStaticBlockSize] = {0x09, 0x01, 0x00, 0x00};
  int codes[kChannels];
  for (int& channelCode : codes) channelCode = code;
  // Byte 4 + i carries bit (11 - i) of every channel's code, channel c in bit c.
  for (int i = 0; i < kCodeBits; ++i) {
    unsigned char plane = 0;
    for (int c = 0; c < kChannels; ++c)
      if ((codes[c] >> (kCodeBits - 1 - i)) & 1) plane |= static_cast<unsigned char>(1u << c);
    block[4 + i] = plane;
  }
  return DeviceWriteData(block, kStaticBlockSize, 1);
}

// The random byte comes from the library's own generator: reseeding the process's shared one
// would change the sequence the host gets from rand().
RHEO_API unsigned char GetLinkID() {
  static std::mutex generatorMutex;
  static std::minstd_rand generator;
  unsigned char command[3] = {0x44, 0x01, 0x00};
  {
    std::lock_guard<std::mutex> lock(generatorMutex);
    generator.seed(static_cast<std::minstd_rand::result_type>(time(nullptr)));
    command[2] = static_cast<unsigned char>(generator() % 256);
  }
  unsigned char reply[3] = {};
  SendCommand(command, 3, reply, 3);
  return reply[2];
}

RHEO_API int DACCompensation(void (*)(int*)) { return 0; }
