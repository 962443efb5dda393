// Puts the playback module into a known state for unit tests that drive it directly.
#ifndef RHEO_TESTS_PLAYBACK_STATE_H
#define RHEO_TESTS_PLAYBACK_STATE_H

#include <rheo/rheo.h>

#include <vector>

// 12-bit device with a block, no calibration, no noise, range 5 mV, no loop, mapping all -1,
// nothing loaded.
void ResetPlaybackState();
// Loads signals (one vector per signal, equal lengths) as a waveform of the given type and rate.
void LoadSignals(WaveformType type, int rate, const std::vector<std::vector<double>>& signals);
// The same value in every sample of eight signals of length count.
void LoadConstantSignals(WaveformType type, int rate, int count, double value);

// The waveform a test loads before a load that should be refused, and the check that it is still
// there afterwards: a calibration waveform of eight signals of five samples at 1.5 mV, 360/s.
void LoadEarlierWaveform();
void ExpectEarlierWaveform();

// Checks a host header of eight signals "ECG 1", "ECG 2", "ECG V1".."ECG V6" mapped to I, II,
// V1..V6, with no WFDB record and separate from the module's own copy.
void ExpectAllChannelHeader(const ECG_HEADER* header, const char* name, long rate, long samples);

#endif  // RHEO_TESTS_PLAYBACK_STATE_H
