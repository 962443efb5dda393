// Loading a WFDB (MIT) record in two steps: the header (signal file opened, module header copy
// and lead mapping built, buffers sized) and then the samples in millivolts.
//
// Both run the load's steps (WaveformLoad.h); a loader that reuses them within its own steps, such
// as the EDF and noise-test loaders, calls OpenMITHeader and ReadMITSamples instead.
//
// Playing a converted record under another waveform type (EDF): OpenMITHeader with an EDF type
// (one whose mode says edf). LoadMITDatabase keeps that type as long as it is given a header of
// the module's current record (one holding the same WFDB header), so the host's usual
// RHEOLoadMITDatabase fills the buffers without turning the record into WT_MIT. Another load in
// between replaces g_WaveformType, and the samples then load as WT_MIT.
#ifndef RHEO_LOADERS_MIT_LOADER_H
#define RHEO_LOADERS_MIT_LOADER_H

#include <rheo/rheo.h>

#include <cstdint>

#include "platform/FileHelpers.h"

// Parses the header file at headerPath, opens the record's signal file (in the header's
// directory), replaces the module's header copy, rebuilds the lead mapping from the signal labels
// and leaves WT_MIT with zeroed buffers of the record's length (shortened by five seconds at a
// time while they cannot be allocated). The length is the header's, but never more frames than
// the signal file can hold (its length over the bytes of a frame). Both files must be regular
// files (a FIFO, directory or device is refused at once); links at their names are followed
// unless links says otherwise (files the library wrote itself are read back without). Returns the
// host's copy, or null: header or signal file unreadable, no positive sampling frequency, a
// negative length, buffers beyond the limit of SampleBuffersFitInMemory, or no positive length
// that can be allocated.
ECG_HEADER* LoadMITHeader(const char* headerPath, LinkRule links = LinkRule::Follow);

// Reads the record of a header that LoadMITHeader returned into the sample buffers, in mV (held
// as codes where every signal has one sample a frame, see SampleStorage)
// ('u' units divided by 1000), from the signal file's current position; samples missing at the
// end of the file stay 0. A signal whose first-minute mean is 5 mV or more in magnitude has it
// subtracted. Counts, rate and WFDB header come from the given header. False for a null header,
// one without a WFDB header, or buffers that cannot be allocated.
bool LoadMITDatabase(ECG_HEADER* header);

// How the samples step holds a record. Buffered: in the sample buffers, unless they would take
// more than g_nStreamThresholdBytes, when it is streamed as below (where it can be). Streamed:
// left in the record's files, which the step opens again for itself; play and preview read them
// a window at a time (playback/SampleStream.h), the same samples, so the same codes, as the
// buffers would give. Streaming needs the module's current record, nothing read through the
// host's header yet, at most INT_MAX frames and files unchanged since the header step; else the
// step loads the buffers.
enum class SampleReading { Buffered, Streamed };
extern uint64_t g_nStreamThresholdBytes;  // 256 MiB; tests lower it
// LoadMITDatabase, streamed.
bool StreamMITDatabase(ECG_HEADER* header);

// The two steps within a load's steps (the caller holds g_CriticalSection and stopped the output):
// the header step leaves type instead of WT_MIT.
ECG_HEADER* OpenMITHeader(const char* headerPath, LinkRule links, WaveformType type);
bool ReadMITSamples(ECG_HEADER* header, SampleReading reading);

#endif  // RHEO_LOADERS_MIT_LOADER_H
