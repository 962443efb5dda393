// DAC code conversion and its settings.
#include "playback/DacConversion.h"

#include <rheo/rheo.h>

#include <cmath>

#include "device/DeviceProtocol.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

double g_fVoltageRange = 5.0;
double g_DACError[kDacChannels][kDac12Codes] = {};
int g_bDACAvailable = 0;
std::atomic<int> g_NoiseOn{0};
int32_t g_NoiseData[kNoiseSamples] = {};
uint64_t g_nNoiseCurrent = 0;

namespace {
// Full range maps to 2048 + 2000 and 32768 + 32000: headroom on both sides of the scale.
constexpr double kScale12 = 2000.0, kCentre12 = 2048.0;
constexpr double kScale16 = 32000.0, kCentre16 = 32768.0;
}  // namespace

double AdjustVoltage(double millivolts) {
  const double range = g_fVoltageRange;
  if (millivolts > range) return range;
  return millivolts > -range ? millivolts : -range;
}

int DAC(double millivolts, int channel) {
  double v = millivolts;
  const WaveformMode& mode = ModeOf(g_WaveformType);
  if (g_NoiseOn.load(std::memory_order_relaxed) && mode.noise)
    v += g_NoiseData[g_nNoiseCurrent % kNoiseSamples] / 1000.0;
  const double x = AdjustVoltage(v) / g_fVoltageRange;
  if (g_nDACBit) return static_cast<int>(x * kScale16 + kCentre16);

  const double y = x * kScale12 + kCentre12;
  const int k = static_cast<int>(y);
  if (!g_bDACAvailable || !mode.calibrated || channel < 0 || channel >= kDacChannels)
    return k;
  // The requested level less the channel's error at that code; an unusual table must not push
  // the code past either end of the 12-bit scale (only the low 12 bits are sent). Held before the
  // conversion to int, which a table value such as 1e300 or "inf" would overflow; a table value
  // that is not a number ("nan") corrects nothing.
  const double corrected = 2.0 * y - g_DACError[channel][k];
  if (std::isnan(corrected)) return k;
  if (corrected < 0) return 0;
  return corrected > kDac12Codes - 1 ? kDac12Codes - 1 : static_cast<int>(corrected);
}

void SetOutputVoltageRange(double millivolts) {
  CAutoCriticalSection lock(g_CriticalSection);
  g_fVoltageRange = millivolts;
}

void EnableNoise(bool on) {
  CAutoCriticalSection lock(g_CriticalSection);
  g_NoiseOn.store(on ? 1 : 0);
}

int IsDACFileLoaded() { return g_bDACAvailable; }

void ResetDacConversionState() {
  g_fVoltageRange = 5.0;
  g_bDACAvailable = 0;
  g_NoiseOn = 0;
  g_nNoiseCurrent = 0;
}
