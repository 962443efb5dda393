// The hardware-information block a simulated device holds when none is given on the command
// line: header, model code, serial number, hardware values and manufacturing area.
#ifndef RHEO_DEVSIM_HARDWARE_BLOCK_H
#define RHEO_DEVSIM_HARDWARE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

constexpr size_t kHardwareBlockBytes = 64;

// The default block for a device with dacBits-wide DAC codes (12 or 16). Its short serial text
// is TA1605123; the model number (byte 8) is 20 for 12 bits and 21 for 16 bits.
std::vector<uint8_t> DefaultHardwareBlock(int dacBits);

}  // namespace devsim

#endif  // RHEO_DEVSIM_HARDWARE_BLOCK_H
