// For every sample played: the frame of eight DAC codes for the device and the twelve lead
// values for the host, each by the mode the waveform type selects; and the preview export.
//
// Output channels carry I, II, V6, V5, V4, V3, V2, V1. Chest channels carry the chest lead plus a
// third of I + II (the Wilson terminal against the right arm), scaled for the output stage.
#ifndef RHEO_PLAYBACK_FRAME_PREPARATION_H
#define RHEO_PLAYBACK_FRAME_PREPARATION_H

#include <rheo/rheo.h>

#include <cstdint>
#include <memory>

constexpr int kFrameCodes = 8;
constexpr int kLeadValues = 12;

// Signal index feeding an output lead (ECG_Lead) of a mapped type, or -1; an entry naming no
// existing signal counts as unmapped.
int MappedSignal(int lead);
// Frame for the sample at g_nSampleCurrent (play thread only).
void PrepareRawData(int frame[kFrameCodes]);
// Direct-mode frame at any index (tests, packet examples).
void DoPrepareRawDataDirectModeEx(int index, int frame[kFrameCodes]);
// III, aVR, aVL, aVF (values[2..5]) from I and II (values[0], values[1]).
void DeriveLimbLeads(double values[kLeadValues]);
// Lead values I, II, III, aVR, aVL, aVF, V1..V6 for sample index (mV, as loaded).
void PrepareSignalData(long long index, double values[kLeadValues]);

// The mode functions the table of WaveformModes.cpp chooses from. Frames are for the sample at
// g_nSampleCurrent (play thread); lead values for a sample index of the buffers.
void DoPrepareRawDataDirectMode(int frame[kFrameCodes]);
void DoPrepareRawDataMappingMode(int frame[kFrameCodes]);
void DoPrepareRawDataTarnwellMode(int frame[kFrameCodes]);
void DoPrepareRawDataEDF(int frame[kFrameCodes]);
void DoPrepareRawDataAHA(int frame[kFrameCodes]);
void DoPrepareRawDataPeriodical(int frame[kFrameCodes]);
void DoPrepareSignalDataDirectMode(long long i, double values[kLeadValues]);
void DoPrepareSignalDataMappingMode(long long i, double values[kLeadValues]);
void DoPrepareSignalEDF(long long i, double values[kLeadValues]);
void DoPrepareSignalDataAHA(long long i, double values[kLeadValues]);
void DoPrepareSignalDataPeriodical(long long index, double values[kLeadValues]);

struct SampleWindow;

// A preview in progress: delivered in batches, so that the export holds its locks across the
// host's callback for one batch at a time.
struct PreviewSpan {
  WaveformSignalCallback callback = nullptr;
  long long rate = 0;
  long long next = 0, end = 0;  // sample indexes
  uint64_t generation = 0;      // g_nWaveformGeneration at the start
  bool done = false;            // the last call has been made
  std::shared_ptr<const SampleWindow> window;  // a streamed record's last window read
};
// Samples delivered per batch.
constexpr long long kPreviewBatch = 1000;

// Checks a preview of [startSecond, startSecond + seconds) and sets span up for it. False, with
// the reason recorded for an argument, when nothing playable is loaded, the callback is null,
// seconds is outside 0..RHEO_PREVIEW_MAX_SECONDS, or the start is negative or past the end (for
// an endless waveform: past what its sample index can count). Under g_CriticalSection.
bool StartWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback,
                         PreviewSpan& span);
// Delivers the next batch, and the last call (zero values, true) after the final one. False, with
// the reason recorded, when the waveform was replaced since the span began. Under
// g_CriticalSection, which may be released between two calls.
bool ContinueWaveformSignal(PreviewSpan& span);
// The whole preview at once, under the caller's locks (tests, and hosts of the module itself).
bool GetWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback);

#endif  // RHEO_PLAYBACK_FRAME_PREPARATION_H
