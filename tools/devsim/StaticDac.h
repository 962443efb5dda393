// Decoding of the static DAC block (09 01 00 00, twelve bit-plane bytes, zeros), which drives all
// eight outputs to fixed codes outside playback.
#ifndef RHEO_DEVSIM_STATIC_DAC_H
#define RHEO_DEVSIM_STATIC_DAC_H

#include <array>
#include <cstdint>
#include <vector>

namespace devsim {

struct StaticDacBlock {
  std::array<int, 8> codes{};  // 12-bit code per output channel
  bool allEqual = false;       // the eight codes are the same, as the library always sends them
  bool restZero = false;       // bytes 16 to 63 were all zero
};

// block: the 64 bytes of a static DAC message.
StaticDacBlock DecodeStaticDac(const std::vector<uint8_t>& block);

}  // namespace devsim

#endif  // RHEO_DEVSIM_STATIC_DAC_H
