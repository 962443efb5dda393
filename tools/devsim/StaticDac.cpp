// Bit-plane decoding of the static DAC block: byte 4 + i holds bit 11 - i of every channel's
// code, bit c of each byte belonging to channel c.
#include "StaticDac.h"

#include <algorithm>

namespace devsim {

StaticDacBlock DecodeStaticDac(const std::vector<uint8_t>& block) {
  StaticDacBlock decoded;
  for (size_t i = 0; i < 12 && 4 + i < block.size(); ++i)
    for (size_t c = 0; c < 8; ++c)
      if (block[4 + i] & (1u << c)) decoded.codes[c] |= 1 << (11 - i);
  decoded.allEqual = std::all_of(decoded.codes.begin(), decoded.codes.end(),
                                 [&](int code) { return code == decoded.codes[0]; });
  decoded.restZero = block.size() == 64 &&
                     std::all_of(block.begin() + 16, block.end(), [](uint8_t b) { return b == 0; });
  return decoded;
}

}  // namespace devsim
