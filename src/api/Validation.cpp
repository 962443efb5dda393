// Argument normalisation shared by the exports.
#include "api/Validation.h"

#include <rheo/rheo.h>

#include <cmath>
#include <cstdio>

#include "playback/ArgumentRefusal.h"
#include "playback/Generators.h"

bool ValidateFrequency(double& frequency) {
  const bool finite = RefuseUnlessFinite("frequency", frequency, "Hz");
  // NaN fails every comparison below and would come out of the truncation still NaN, so it leaves
  // here as 0.
  if (std::isnan(frequency)) {
    frequency = 0.0;
    return false;
  }
  // Half a step outwards, then truncation, does the rounding: 1.236 becomes 1.241, then 124 / 100
  // = 1.24. Zero shifts to -0.005 and is held at 0.
  const double shifted = frequency > 0 ? frequency + 0.005 : frequency - 0.005;
  // Out-of-range values are clamped before the scaling, which would overflow for huge inputs;
  // the result is what rounding first and clamping afterwards gives.
  if (shifted <= 0.0) frequency = 0.0;
  else if (shifted >= 100.0) frequency = 100.0;
  else frequency = std::trunc(shifted * 100.0) / 100.0;
  return finite;
}

bool ValidateAmplitude(double& amplitude) {
  // Tested before the clamp, which overwrites an infinity with a finite limit.
  const bool finite = RefuseUnlessFinite("amplitude", amplitude, "mV");
  if (amplitude > RHEO_AMPLITUDE_MAX_MV) amplitude = RHEO_AMPLITUDE_MAX_MV;
  else if (amplitude < -RHEO_AMPLITUDE_MAX_MV) amplitude = -RHEO_AMPLITUDE_MAX_MV;
  else if (std::isnan(amplitude)) amplitude = 0.0;
  return finite;
}

bool CheckArguments(WaveformType type, int pulseWidth, double frequency, double amplitude) {
  if (!RefuseUnlessFinite("frequency", frequency, "Hz") ||
      !RefuseUnlessFinite("amplitude", amplitude, "mV") ||
      !RefuseUnlessWithin("frequency", frequency, RHEO_FREQUENCY_MIN_HZ, RHEO_FREQUENCY_MAX_HZ,
                          "Hz") ||
      !RefuseUnlessWithin("amplitude", amplitude, -RHEO_AMPLITUDE_MAX_MV, RHEO_AMPLITUDE_MAX_MV,
                          "mV"))
    return false;
  // The pulse width is checked against the rounded frequency, as the pulse exports load it: 0.333
  // Hz is held as 0.33.
  double held = frequency;
  ValidateFrequency(held);
  const bool pulse = type == WT_RECTANGLE_PULSE || type == WT_TRIANGLE_PULSE;
  return !pulse || CheckPulseWidth(pulseWidth, held);
}

unsigned int ConvertVersion(const char* text) {
  if (text == nullptr) return 0;
  int field[4] = {0, 0, 0, 0};
  // Scanning stops at the first unreadable field, so "1.0.x.4" leaves the last two at 0.
  sscanf(text, "%d.%d.%d.%d", &field[0], &field[1], &field[2], &field[3]);
  const auto u = [&](int i) { return static_cast<unsigned int>(field[i]); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
