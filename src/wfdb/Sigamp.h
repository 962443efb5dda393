// Signal amplitude measurement internals: peak-to-peak around annotated beats, RMS over
// consecutive windows, and the reduction of the measurements to one trimmed mean per signal.
#ifndef RHEO_WFDB_SIGAMP_H
#define RHEO_WFDB_SIGAMP_H

#include <rheo/wfdb.h>

#include <cstddef>
#include <vector>

// Measurements per signal at most.
constexpr int g_nRunMax = 300;
// RMS window length in frames, whatever the sampling frequency.
constexpr int g_nMovingWindowSize = 360;
// Annotation codes at or below this index have a beat class in wfdb_mp1.
constexpr int kBeatClassCodes = 50;

// Beat class by annotation code; the codes whose class is 1 are measured.
extern const int wfdb_mp1[kBeatClassCodes];

// Each fills pAmplitude[signal][0..g_nRunMax) slot by slot from slot 0 (the caller zero-fills
// the table) and returns the number of measurements stored, the same for every signal.
// Peak-to-peak: one window of +-0.05 s around each measured beat, the annotations rewound first.
int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude);
// RMS: consecutive windows of g_nMovingWindowSize frames from the current reading position.
int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude);

// What sigamp gives for a record measured by RMS (one without annotations) from its frames held
// in memory: frameCount frames of its integer values as NextSampleEx gives them, from its start;
// at least its first g_nRunMax windows, or all of them. One amplitude per signal.
std::vector<double> RmsAmplitudes(const WFDB_HEADER* pHeader, const int* frames,
                                  size_t frameCount);

// qsort order of doubles, ascending.
int AmplitudeCompare(const void* p1, const void* p2);

// The amplitude of every signal of an open, readable record: peak-to-peak when it holds an open
// annotation file, RMS otherwise. Stores a new malloc'ed array through amplitude and returns the
// signal count; 0 (and null) for a null or unreadable header or when out of memory.
int sigamp(WFDB_HEADER* pHeader, double** amplitude);
// The same for the record that filePath names (its header, signal file and, when there is one,
// its ".atr" annotation file); 0 when the record cannot be opened.
int sigamp(const char* filePath, double** amplitude);

#endif  // RHEO_WFDB_SIGAMP_H
