// Noise stress test internals: the process-wide settings (signal record, noise records with their
// ratios, output record) and the run that mixes them into a new format-212 record.
#ifndef RHEO_WFDB_NST_H
#define RHEO_WFDB_NST_H

#include <rheo/wfdb.h>

#include <string>
#include <vector>

#include "platform/FileHelpers.h"

using StringA = std::string;
using DoubleVector = std::vector<double>;

// One noise record taking part in a run.
struct NOISE_ITEM {
  StringA NoiseFilePath;
  double SignalNoiseRatio = 0.0;    // wanted ratio in dB
  WFDB_HEADER* WFDBHeader = nullptr;  // open only while a run lasts
  DoubleVector Ratio;           // full gain per signal of the signal record
  DoubleVector EffectiveRatio;  // gain in force per signal: 0 when clean, Ratio when noisy
  DoubleVector Noise;           // current frame of the noise record in ADC units
};

// The settings persist between runs until changed. No lock: callers serialise every use.
extern StringA g_strSignalFilePath;
extern StringA g_strOutputFilePath;
extern std::vector<NOISE_ITEM> g_vecNoiseItem;

// NSTOutput results.
constexpr int kNSTDone = 0;
constexpr int kNSTNoSignal = -1;         // no signal record set
constexpr int kNSTBadOutput = -2;        // no output path, or its name is not a record name
constexpr int kNSTNoNoise = -3;          // no noise record added
constexpr int kNSTCannotOpen = -4;       // a record cannot be opened or read
constexpr int kNSTSilentNoise = -5;      // a noise signal measures 0: no gain reaches the ratio
constexpr int kNSTBadRatio = -6;         // a ratio is NaN or infinite: no gain gives it
constexpr int kNSTCannotCreate = -8;     // an output file cannot be created or written

void NSTSetSignal(const char* signalPathName);
void NSTAddNoise(const char* noisePathName, double snr);
void NSTResetNoise();
// Stores the output path (written as path.dat and path.hea; its file name, at most 15
// characters without a '.', is the record name) and runs the mix. Returns one of the codes above.
// Both files are made before the mix and become final only when the whole record is written; a
// failed run leaves neither. NSTOutput replaces the files of an earlier record of that name
// (mode 0666 less the umask) and refuses a link, FIFO, directory or device at either name.
int NSTOutput(const char* outputPathName);
// The same with the output files made under rule and mode: the noise-test loader creates its
// temporary record only under names that are free (WriteRule::CreateNew, mode 0600).
int NSTOutputTo(const char* outputPathName, WriteRule rule, unsigned int mode);

#endif  // RHEO_WFDB_NST_H
