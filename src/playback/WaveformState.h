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

#include "platform/CriticalSection.h"

constexpr int kOutputLeads = 8;

extern CSimpleCriticalSection g_CriticalSection;
extern WaveformType g_WaveformType;
extern double** g_pECGData;             // g_iECGSignalNumber buffers of g_nSampleCount mV values
extern int g_iECGSignalNumber;
extern uint64_t g_nSampleCount;
extern int g_nSampleRate;               // samples per second of the buffers
extern uint64_t g_nSampleCurrent;       // next sample for the device (ms for WT_TARNWELL)
extern int g_nStartPosition;            // where output starts and loops to (ms for WT_TARNWELL)
extern std::atomic<int> g_ECGMappingLead[kOutputLeads];  // signal feeding each ECG_Lead, or -1
extern std::atomic<int> g_bPlayLoop;

// Replaces the buffers with n zeroed buffers of g_nSampleCount values (at most two for WT_AHA).
// Set g_WaveformType and g_nSampleCount first. False when an allocation failed.
bool ReallocateECGDataBuffer(int n);
void FreeECGDataBuffer();
// Every global above back to "nothing loaded": no type, no buffers, count, rate and positions 0,
// no loop, every output lead unmapped (-1). For tests that drive the module directly; the caller
// holds g_CriticalSection or runs alone.
void ResetWaveformState();
// Whether the loaded data can be played or previewed.
bool ValidateECGData();

// The format-independent part of every load, under g_CriticalSection after StopOutput: sets the
// new waveform's type, rate and length and gives it `signals` zeroed buffers. False when they
// cannot be allocated (ValidateECGData then refuses output until a load succeeds).
bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals);

// Most bytes the sample buffers of one waveform may take: 1 GiB, 134,217,728 samples over all
// signals (a day of two signals at 360 Hz takes half of it). A larger record is refused rather
// than zero-filled: an overcommitting kernel grants such buffers, and filling them would take the
// machine's memory.
constexpr uint64_t kMaxSampleBufferBytes = uint64_t{1} << 30;

// Whether `signals` buffers of `count` doubles stay within kMaxSampleBufferBytes and the
// machine's memory. False records Refusal::RecordTooLarge.
bool SampleBuffersFitInMemory(uint64_t count, long signals);

inline bool IsGeneratedWaveform(int type) { return type >= 128; }

#endif  // RHEO_PLAYBACK_WAVEFORM_STATE_H
