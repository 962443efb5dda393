// Contents of the default hardware-information block.
#include "HardwareBlock.h"

#include <algorithm>
#include <cstring>

namespace devsim {

std::vector<uint8_t> DefaultHardwareBlock(int dacBits) {
  std::vector<uint8_t> block(kHardwareBlockBytes, 0);
  const uint8_t head[] = {
      0x12, 0x55, 0xAA,  // header
      0x00,              // operation byte, as after a read
      0x00, 0x00,        // not interpreted
      'A',  'B',         // model code letters
      // The library takes a model number above 20 as a 16-bit device.
      static_cast<uint8_t>(dacBits == 16 ? 21 : 20),
      5,                 // printed in both serial forms
      16,                // serial group: 16 or less selects the short form
      0x00, 0x7B,        // serial number 123, most significant byte first
      3, 1, 2,           // hardware values 3, 1, 2
  };
  std::copy(std::begin(head), std::end(head), block.begin());
  static constexpr char kManufacturing[] = "MFG-0123456789AB";
  std::memcpy(block.data() + 48, kManufacturing, 16);
  return block;
}

}  // namespace devsim
