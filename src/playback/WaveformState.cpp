// Waveform state and the sample buffers.
#include "playback/WaveformState.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/Refusal.h"
#include "platform/StaticOrder.h"
#include "playback/WaveformModes.h"

CSimpleCriticalSection g_CriticalSection RHEO_INIT_PRIMITIVES;
WaveformType g_WaveformType = WT_NONE;
double** g_pECGData = nullptr;
int g_iECGSignalNumber = 0;
uint64_t g_nSampleCount = 0;
int g_nSampleRate = 0;
uint64_t g_nSampleCurrent = 0;
int g_nStartPosition = 0;
std::atomic<int> g_ECGMappingLead[kOutputLeads] = {};
std::atomic<int> g_bPlayLoop{0};

void FreeECGDataBuffer() {
  if (g_pECGData == nullptr || g_iECGSignalNumber == 0) return;
  for (int i = 0; i < g_iECGSignalNumber; ++i) delete[] g_pECGData[i];
  delete[] g_pECGData;
  g_pECGData = nullptr;
}

void ResetWaveformState() {
  g_WaveformType = WT_NONE;
  g_nSampleCount = 0;
  ReallocateECGDataBuffer(0);
  g_nSampleRate = 0;
  g_nSampleCurrent = 0;
  g_nStartPosition = 0;
  for (auto& lead : g_ECGMappingLead) lead = -1;
  g_bPlayLoop = 0;
}

bool ReallocateECGDataBuffer(int n) {
  FreeECGDataBuffer();
  g_pECGData = nullptr;
  g_iECGSignalNumber = n > 0 ? n : 0;
  if (g_iECGSignalNumber == 0) return true;
  g_pECGData = new (std::nothrow) double*[g_iECGSignalNumber]();
  if (g_pECGData == nullptr) {
    g_iECGSignalNumber = 0;
    return false;
  }
  if (g_nSampleCount == 0) return true;
  const int buffers = FrameBuffers(g_iECGSignalNumber);
  for (int i = 0; i < buffers; ++i) {
    g_pECGData[i] = new (std::nothrow) double[g_nSampleCount]();
    if (g_pECGData[i] == nullptr) return false;
  }
  return true;
}

bool ValidateECGData() {
  if (g_pECGData == nullptr || g_iECGSignalNumber == 0) return false;
  if (g_WaveformType == WT_MIT || g_WaveformType == WT_EDF_6LEAD ||
      g_WaveformType == WT_EDF_8LEAD) {
    bool mapped = false;
    for (const auto& lead : g_ECGMappingLead) mapped = mapped || lead.load() != -1;
    if (!mapped) return false;
  }
  // AHA frames read two buffers; a refused AHA load sets the type over the earlier waveform,
  // which may have only one.
  const int limit = ModeOf(g_WaveformType).frameBuffers;
  if (limit > 0 && g_iECGSignalNumber < limit) return false;
  const int required = FrameBuffers(g_iECGSignalNumber);
  for (int i = 0; i < required; ++i)
    if (g_pECGData[i] == nullptr) return false;
  return true;
}

bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals) {
  g_WaveformType = type;
  g_nSampleRate = rate;
  g_nSampleCount = count;
  return ReallocateECGDataBuffer(signals);
}

bool SampleBuffersFitInMemory(uint64_t count, long signals) {
  if (count == 0 || signals <= 0) return true;
  uint64_t limit = std::min<uint64_t>(SIZE_MAX, kMaxSampleBufferBytes);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0 &&
      static_cast<uint64_t>(pages) <= UINT64_MAX / static_cast<uint64_t>(pageSize))
    limit = std::min(limit, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
  if (count <= limit / sizeof(double) / static_cast<uint64_t>(signals)) return true;
  SetRefusal(Refusal::RecordTooLarge);
  return false;
}
