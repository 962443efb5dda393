// The one loaded waveform: what the sample buffers hold, at which rate, how long they are and
// where playback stands, and the lead mapping of mapped record types.
//
// g_CriticalSection (the playback module lock, second in the library's lock order after the API
// lock) is held by every loader and generator while it replaces the waveform and by the output
// start; the playback threads never take it. Loaders stop output first, so the playback threads
// never see buffers being replaced. Values that may change while output runs (loop flag, mapping)
// are atomics.
#ifndef RHEO_PLAYBACK_WAVEFORM_STATE_H
#define RHEO_PLAYBACK_WAVEFORM_STATE_H

#include <rheo/rheo.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/CriticalSection.h"

constexpr int kOutputLeads = 8;

// How a waveform's samples are held: millivolt values, or the ADC codes of a record (2 bytes a
// sample instead of 8, so that a day of twelve leads fits a 32-bit address space).
enum class SampleStorage { Values, Codes };

// What turns a signal's code into the millivolt value the record reader and the loader would
// have stored, operation for operation (so frames stay bit for bit): the reader's physical value,
// divided by 1 or by 1000 for a signal in microvolts, less the offset the loader removed (0: none).
struct SampleCodeScale {
  double baseline = 0.0;
  double gain = 1.0;
  double divisor = 1.0;
  double offset = 0.0;
  double Value(int16_t code) const {
    return (0.0 + (static_cast<double>(code) - baseline) / gain) / divisor - offset;
  }
};

class CSampleStream;  // playback/SampleStream.h

extern CSimpleCriticalSection g_CriticalSection;
extern WaveformType g_WaveformType;
extern double** g_pECGData;             // g_iECGSignalNumber buffers of g_nSampleCount mV values
extern int16_t** g_pECGCodes;           // or, for a record of ADC codes, buffers of its codes
extern SampleCodeScale* g_pECGCodeScale;  // per signal of g_pECGCodes or of streamed codes
// or, for a record played from its files, the windows read from them (no buffers then)
extern std::shared_ptr<CSampleStream> g_pSampleStream;
extern int g_iECGSignalNumber;
extern uint64_t g_nSampleCount;
extern int g_nSampleRate;               // samples per second of the buffers
extern uint64_t g_nSampleCurrent;       // next sample for the device (ms for WT_TARNWELL)
extern int g_nStartPosition;            // where output starts and loops to (ms for WT_TARNWELL)
extern std::atomic<int> g_ECGMappingLead[kOutputLeads];  // signal feeding each ECG_Lead, or -1
extern std::atomic<int> g_bPlayLoop;
// Counts the waveforms loaded: one more each time the buffers are released or replaced, so that
// a preview delivered in batches can tell that the waveform changed between two of them.
extern uint64_t g_nWaveformGeneration;

// Replaces the buffers with n zeroed buffers of g_nSampleCount samples (at most two for WT_AHA),
// held as storage says (codes start with the identity scale). Set g_WaveformType and
// g_nSampleCount first. False when an allocation failed.
bool ReallocateECGDataBuffer(int n, SampleStorage storage = SampleStorage::Values);
void FreeECGDataBuffer();
// Every global above back to "nothing loaded": no type, no buffers, count, rate and positions 0,
// no loop, every output lead unmapped (-1). For tests that drive the module directly; the caller
// holds g_CriticalSection or runs alone.
void ResetWaveformState();
// Whether the loaded data can be played or previewed.
bool ValidateECGData();

// A streamed sample, through the calling thread's cursor (CSampleCursor); 0 without one.
double StreamedSampleValue(int j, uint64_t i);

// Whether signal j has a buffer (in either storage) or is streamed, and the value of its sample
// i in mV.
inline bool SignalHeld(int j) {
  if (j < 0 || j >= g_iECGSignalNumber) return false;
  if (g_pSampleStream != nullptr) return true;
  return g_pECGCodes != nullptr ? g_pECGCodes[j] != nullptr
                                : g_pECGData != nullptr && g_pECGData[j] != nullptr;
}
inline double SampleValue(int j, uint64_t i) {
  if (g_pECGCodes != nullptr) return g_pECGCodeScale[j].Value(g_pECGCodes[j][i]);
  if (g_pECGData != nullptr) return g_pECGData[j][i];
  return StreamedSampleValue(j, i);
}
// Bytes the loaded waveform's sample buffers take (none for a streamed record).
uint64_t SampleBufferBytes();

// The format-independent part of every load, under g_CriticalSection after StopOutput: sets the
// new waveform's type, rate and length and gives it `signals` zeroed buffers. False when they
// cannot be allocated (ValidateECGData then refuses output until a load succeeds).
bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals,
                     SampleStorage storage = SampleStorage::Values);
// ReplaceWaveform for buffers that are still those of generation (g_nWaveformGeneration when
// they were allocated, untouched since) and of the same length, count and storage: keeps them,
// zeroed as they are, for a load that fills them (a record's samples step after its header step,
// which sized them), and counts a new generation. False, with nothing changed, for any others.
bool KeepWaveformBuffers(uint64_t generation, WaveformType type, int rate, uint64_t count,
                         int signals, SampleStorage storage);
// The same for a record played from its files: no buffers, the stream's windows instead (and,
// for codes, the scales, identity at first).
bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals,
                     std::shared_ptr<CSampleStream> stream);

// Most bytes the sample buffers of one waveform may take: 4 GiB (a day of twelve leads at
// 1000 samples/s takes 2.07 GB as codes; as values it would take 8.3 GB). A larger record is
// refused rather than zero-filled: an overcommitting kernel grants such buffers, and filling them
// would take the machine's memory.
constexpr uint64_t kMaxSampleBufferBytes = uint64_t{4} << 30;

// Whether `signals` buffers of `count` samples held as storage says stay within
// kMaxSampleBufferBytes, the address space and the machine's memory. False records
// Refusal::RecordTooLarge.
bool SampleBuffersFitInMemory(uint64_t count, long signals,
                              SampleStorage storage = SampleStorage::Values);

inline bool IsGeneratedWaveform(int type) { return type >= 128; }

#endif  // RHEO_PLAYBACK_WAVEFORM_STATE_H
