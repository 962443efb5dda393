// Normalisation of the hosts' frequency and amplitude arguments, and version texts.
#ifndef RHEO_API_VALIDATION_H
#define RHEO_API_VALIDATION_H

// Hz: rounded to two decimals (halves away from zero), then clamped to [0, 100].
void ValidateFrequency(double& frequency);
// mV: clamped to [-10, 10].
void ValidateAmplitude(double& amplitude);
// "a.b.c.d" -> (a << 24) | (b << 16) | (c << 8) | d; unreadable fields count 0; null gives 0.
unsigned int ConvertVersion(const char* text);

#endif  // RHEO_API_VALIDATION_H
