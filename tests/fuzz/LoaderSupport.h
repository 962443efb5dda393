// What the loader harnesses share: an earlier waveform that a refused file must leave in place,
// the checks of a host header, and a preview and a few device frames of whatever is loaded, which
// must read within its buffers. No device is connected: the loaders' stop of the output finds
// nothing running.
#ifndef RHEO_TESTS_FUZZ_LOADER_SUPPORT_H
#define RHEO_TESTS_FUZZ_LOADER_SUPPORT_H

#include <rheo/rheo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace fuzz {

constexpr int kEarlierRate = 360;
constexpr uint64_t kEarlierCount = 5;

inline double EarlierSample(int signal, uint64_t index) {
  return signal + static_cast<double>(index) / 8.0;
}

// A WFDB record of `signals` signals as the MIT loader leaves it: signal k plays on lead k.
inline void LoadEarlierWaveform(int signals) {
  CAutoCriticalSection lock(g_CriticalSection);
  FUZZ_CHECK(ReplaceWaveform(WT_MIT, kEarlierRate, kEarlierCount, signals));
  for (int j = 0; j < signals; ++j)
    for (uint64_t i = 0; i < kEarlierCount; ++i) g_pECGData[j][i] = EarlierSample(j, i);
  for (int lead = 0; lead < kOutputLeads; ++lead) g_ECGMappingLead[lead] = lead < signals ? lead : -1;
  g_nSampleCurrent = 0;
}

// Releases the buffers at the end of a run. Each run then frees as many blocks as it allocates
// (the loaded record's buffers differ in number from the earlier waveform's), and libFuzzer does
// not run every input again to look for a leak.
inline void ReleaseWaveform() {
  CAutoCriticalSection lock(g_CriticalSection);
  FUZZ_CHECK(ReplaceWaveform(WT_NONE, 0, 0, 0));
}

// The state a refused load keeps, taken before the load.
struct WaveformSnapshot {
  double** data;
  int signals;
  ECG_HEADER* moduleHeader;
  int mapping[kOutputLeads];

  static WaveformSnapshot Take() {
    WaveformSnapshot s{g_pECGData, g_iECGSignalNumber, g_pECGHeader, {}};
    for (int lead = 0; lead < kOutputLeads; ++lead) s.mapping[lead] = g_ECGMappingLead[lead].load();
    return s;
  }

  // The earlier waveform is still loaded, under `type` (its own: a refused load changes none).
  void ExpectKept(WaveformType type) const {
    FUZZ_CHECK(g_WaveformType == type);
    FUZZ_CHECK(g_nSampleRate == kEarlierRate && g_nSampleCount == kEarlierCount);
    FUZZ_CHECK(g_pECGData == data && g_iECGSignalNumber == signals);
    for (int j = 0; j < signals; ++j)
      for (uint64_t i = 0; i < kEarlierCount; ++i) FUZZ_CHECK(g_pECGData[j][i] == EarlierSample(j, i));
    ExpectMappingKept();
  }

  // The module's WFDB header copy and the lead mapping, which only WFDB loads replace.
  void ExpectMappingKept() const {
    FUZZ_CHECK(g_pECGHeader == moduleHeader);
    for (int lead = 0; lead < kOutputLeads; ++lead)
      FUZZ_CHECK(g_ECGMappingLead[lead].load() == mapping[lead]);
  }
};

// A host header of a loaded record: texts terminated, counts matching the loaded buffers.
inline void CheckHostHeader(const ECG_HEADER* header, long signals, long rate) {
  FUZZ_CHECK(header != g_pECGHeader);
  FUZZ_CHECK(Terminated(header->RecordName));
  FUZZ_CHECK(header->NumberOfSignals == signals);
  FUZZ_CHECK(header->SamplingFrequency == rate);
  FUZZ_CHECK(header->NumberOfSamples >= 0);
  FUZZ_CHECK(static_cast<uint64_t>(header->NumberOfSamples) == g_nSampleCount);
  for (long j = 0; j < signals; ++j) {
    FUZZ_CHECK(Terminated(header->Leads[j].Label));
    FUZZ_CHECK(header->Leads[j].Mapping >= LEAD_I && header->Leads[j].Mapping <= LEAD_NONE);
  }
}

namespace preview {
inline long long calls = 0;
inline bool ended = false;
inline double lastTime = -1.0;
inline void Count(double time, double* values, bool last) {
  FUZZ_CHECK(!ended);
  FUZZ_CHECK(time >= lastTime);
  lastTime = time;
  ended = last;
  ++calls;
  if (last)
    for (int k = 0; k < kLeadValues; ++k) FUZZ_CHECK(values[k] == 0.0);
}
}  // namespace preview

// Two seconds of preview, then device frames at the first sample, the last and one past it (the
// play thread's positions; milliseconds for WT_TARNWELL), all within the loaded buffers.
inline void CheckPlayback() {
  const bool playable = ValidateECGData() && g_nSampleRate > 0;
  preview::calls = 0;
  preview::ended = false;
  preview::lastTime = -1.0;
  constexpr int kSeconds = 2;
  FUZZ_CHECK(RHEOGetWaveformSignal(0, kSeconds, preview::Count) == playable);
  if (playable) {
    const long long samples =
        std::min<long long>(static_cast<long long>(g_nSampleCount),
                            static_cast<long long>(kSeconds) * g_nSampleRate);
    FUZZ_CHECK(preview::ended && preview::calls == samples + 1);
  } else {
    FUZZ_CHECK(preview::calls == 0);
  }
  if (!ValidateECGData()) return;

  CAutoCriticalSection lock(g_CriticalSection);
  const uint64_t saved = g_nSampleCurrent;
  uint64_t last = g_nSampleCount > 0 ? g_nSampleCount - 1 : 0;
  if (g_WaveformType == WT_TARNWELL && g_nSampleRate > 0) last = last * 1000 / g_nSampleRate;
  const int topCode = g_nDACBit ? 0xFFFF : kDac12Codes - 1;
  for (uint64_t position : {uint64_t{0}, last, last + 1}) {
    g_nSampleCurrent = position;
    int frame[kFrameCodes];
    PrepareRawData(frame);
    for (int code : frame) FUZZ_CHECK(code >= 0 && code <= topCode);
  }
  g_nSampleCurrent = saved;
}

}  // namespace fuzz

#endif  // RHEO_TESTS_FUZZ_LOADER_SUPPORT_H
