// Normalisation of the hosts' frequency and amplitude arguments, and version texts.
#ifndef RHEO_API_VALIDATION_H
#define RHEO_API_VALIDATION_H

#include <rheo/rheo.h>

// Hz: rounded to two decimals (halves away from zero), then clamped to [0, 100]. False, with the
// reason recorded, for NaN or an infinity (then held as 0 or at the nearer limit).
bool ValidateFrequency(double& frequency);
// mV: clamped to [-10, 10]. False, with the reason recorded, for NaN or an infinity.
bool ValidateAmplitude(double& amplitude);
// Whether the generator of type plays exactly these arguments, nothing rounded away or clamped:
// frequency and amplitude finite within rheo.h's limits and, for a pulse train, the pulse width
// from RHEO_PULSE_WIDTH_MIN_MS to the period. False with the broken limit recorded.
bool CheckArguments(WaveformType type, int pulseWidth, double frequency, double amplitude);
// "a.b.c.d" -> (a << 24) | (b << 16) | (c << 8) | d; unreadable fields count 0; null gives 0.
unsigned int ConvertVersion(const char* text);

#endif  // RHEO_API_VALIDATION_H
