// Fuzz harness: the calibration-file reader on arbitrary files, then the corrected conversion of
// every 12-bit code on every channel through the table it filled.
#include <rheo/rheo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FuzzSupport.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(g_DACError, 0, sizeof g_DACError);
  if (size > 0) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    FUZZ_CHECK(file != nullptr);
    ReadDACTable(file);
    std::fclose(file);
  }

  // A connected 12-bit device with this table loaded, playing a record that is corrected.
  g_nDACBit = 0;
  g_bDACAvailable = 1;
  g_NoiseOn = 0;
  g_WaveformType = WT_MIT;
  g_fVoltageRange = 5.0;
  // Full scale maps onto codes 48 to 4048; the middle of each code's span reaches that code. Each
  // line fills at most one row, so rows past the input's size are zero, like the first.
  const int lastCode = static_cast<int>(std::min<size_t>(4048, 48 + size));
  for (int channel = 0; channel < kDacChannels; ++channel) {
    for (int code = 48; code <= lastCode; ++code) {
      const double millivolts = (code + 0.5 - 2048.0) / 2000.0 * g_fVoltageRange;
      const int sent = DAC(millivolts, channel);
      FUZZ_CHECK(sent >= 0 && sent < kDac12Codes);
    }
  }
  return 0;
}
