// Millivolts to DAC codes for the two device generations: 12-bit codes corrected by the device's
// calibration table, 16-bit codes uncorrected; the output voltage range; the noise overlay of the
// built-in CSE records; the calibration file read at each connection.
#ifndef RHEO_PLAYBACK_DAC_CONVERSION_H
#define RHEO_PLAYBACK_DAC_CONVERSION_H

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr int kDacChannels = 8;
constexpr int kDac12Codes = 4096;
constexpr int kNoiseSamples = 10000;

extern double g_fVoltageRange;                         // mV; R maps to full scale
extern double g_DACError[kDacChannels][kDac12Codes];   // level each channel produces per code
extern int g_bDACAvailable;
extern std::atomic<int> g_NoiseOn;
extern int32_t g_NoiseData[kNoiseSamples];             // microvolts
extern uint64_t g_nNoiseCurrent;                        // noise sample of the current frame

int DAC(double millivolts, int channel);
double AdjustVoltage(double millivolts);  // held within -R..+R
void SetOutputVoltageRange(double millivolts);
void EnableNoise(bool on);
int IsDACFileLoaded();
// The globals above back to no calibration, range 5 mV, noise off at its first sample. For tests
// that drive the module directly.
void ResetDacConversionState();

// Reads the connected device's calibration file into the table (12-bit devices only).
bool LoadDACFile();
// Parses calibration lines into the table; what LoadDACFile does once the file is open.
void ReadDACTable(FILE* file);

#endif  // RHEO_PLAYBACK_DAC_CONVERSION_H
