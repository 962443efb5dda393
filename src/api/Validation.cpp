// Argument normalisation shared by the exports.
#include "api/Validation.h"

#include <cmath>
#include <cstdio>

void ValidateFrequency(double& frequency) {
  if (std::isnan(frequency)) {
    frequency = 0.0;
    return;
  }
  const double shifted = frequency > 0 ? frequency + 0.005 : frequency - 0.005;
  // Out-of-range values are clamped before the scaling, which would overflow for huge inputs;
  // the result is what rounding first and clamping afterwards gives.
  if (shifted <= 0.0) frequency = 0.0;
  else if (shifted >= 100.0) frequency = 100.0;
  else frequency = std::trunc(shifted * 100.0) / 100.0;
}

void ValidateAmplitude(double& amplitude) {
  if (amplitude > 10.0) amplitude = 10.0;
  else if (amplitude < -10.0) amplitude = -10.0;
  else if (std::isnan(amplitude)) amplitude = 0.0;
}

unsigned int ConvertVersion(const char* text) {
  if (text == nullptr) return 0;
  int field[4] = {0, 0, 0, 0};
  sscanf(text, "%d.%d.%d.%d", &field[0], &field[1], &field[2], &field[3]);
  const auto u = [&](int i) { return static_cast<unsigned int>(field[i]); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
