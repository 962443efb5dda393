// Test waveform generators: periodic waveforms computed per sample while they play (sine,
// triangle, square, rectangle and triangle pulse trains), and calibration signals stored like a
// record (calibration square wave, automatic calibration staircase, constant voltage).
#ifndef RHEO_PLAYBACK_GENERATORS_H
#define RHEO_PLAYBACK_GENERATORS_H

#include <rheo/rheo.h>

extern double g_fPeriodFrequency;   // Hz
extern double g_fPeriodAmplitude[8];  // mV peak to peak, order I, II, V1..V6
extern int g_nPeriodPulseWidth;     // ms, pulse trains only

// Each stops any output and replaces the loaded waveform; true on success. Arguments they cannot
// generate are refused (false, the reason recorded) before anything changes: a frequency that is
// not finite or not above 0 (no period), an amplitude that is not finite, a pulse width outside
// CheckPulseWidth's range. An unknown type is refused after the output has been stopped.
bool LoadWaveform(WAVEFORM_TYPE type, double frequency, double amplitude);
bool LoadWaveformEx(WAVEFORM_TYPE type, double frequency, const double* amplitudes);
bool LoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude);
bool LoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude);
bool LoadWaveformCalibrationMode(double frequency, double amplitude);
bool LoadWaveformAutoCalibrationMode();

// Whether a pulse train of frequency (Hz, above 0) can have pulses pulseWidth ms wide: from
// RHEO_PULSE_WIDTH_MIN_MS to the period. False with the reason recorded.
bool CheckPulseWidth(int pulseWidth, double frequency);

// The loaded periodic waveform's value for one signal at one sample, in mV.
double CalculatePeriodicalVoltage(int sampleIndex, int signal);

#endif  // RHEO_PLAYBACK_GENERATORS_H
