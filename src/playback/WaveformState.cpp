// Waveform state and the sample buffers.
#include "playback/WaveformState.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <new>

#include "platform/Refusal.h"
#include "platform/StaticOrder.h"
#include "playback/SampleStream.h"
#include "playback/WaveformModes.h"

CSimpleCriticalSection g_CriticalSection RHEO_INIT_PRIMITIVES;
WaveformType g_WaveformType = WT_NONE;
double** g_pECGData = nullptr;
int16_t** g_pECGCodes = nullptr;
SampleCodeScale* g_pECGCodeScale = nullptr;
std::shared_ptr<CSampleStream> g_pSampleStream RHEO_INIT_PRIMITIVES;  // outlives the dispatcher's owner
int g_iECGSignalNumber = 0;
uint64_t g_nSampleCount = 0;
int g_nSampleRate = 0;
uint64_t g_nSampleCurrent = 0;
int g_nStartPosition = 0;
std::atomic<int> g_ECGMappingLead[kOutputLeads] = {};
std::atomic<int> g_bPlayLoop{0};
uint64_t g_nWaveformGeneration = 0;

namespace {
// What calloc gave for each code buffer, which starts a little into it (AllocateCodeBuffers).
void** g_pCodeAllocations = nullptr;
}  // namespace

void FreeECGDataBuffer() {
  ++g_nWaveformGeneration;
  if (g_pECGData != nullptr) {
    for (int i = 0; i < g_iECGSignalNumber; ++i) delete[] g_pECGData[i];
    delete[] g_pECGData;
    g_pECGData = nullptr;
  }
  if (g_pCodeAllocations != nullptr) {
    for (int i = 0; i < g_iECGSignalNumber; ++i) std::free(g_pCodeAllocations[i]);
    delete[] g_pCodeAllocations;
    g_pCodeAllocations = nullptr;
  }
  delete[] g_pECGCodes;
  g_pECGCodes = nullptr;
  delete[] g_pECGCodeScale;
  g_pECGCodeScale = nullptr;
  g_pSampleStream.reset();
}

void ResetWaveformState() {
  g_WaveformType = WT_NONE;
  g_nSampleCount = 0;
  // The old signal count is still in place here, so every old buffer is reached before the call
  // sets it to 0.
  ReallocateECGDataBuffer(0);
  g_nSampleRate = 0;
  g_nSampleCurrent = 0;
  g_nStartPosition = 0;
  for (auto& lead : g_ECGMappingLead) lead = -1;
  g_bPlayLoop = 0;
}

namespace {

// Codes are taken from calloc: a large block comes as untouched zero pages, so a record's buffers
// cost memory only as its samples are read into them (the header step sizes them, and the
// samples step fills them). Each buffer starts kStaggerBytes further into a page than the one
// before: large blocks all start at the same offset, so a frame's codes would fall into the same
// cache sets, and a load writing a frame of twelve signals at a time would evict its own lines
// (five times slower for a day of twelve leads).
constexpr size_t kPageBytes = 4096;
constexpr size_t kStaggerBytes = 320;

bool AllocateCodeBuffers(int buffers) {
  g_pECGCodes = new (std::nothrow) int16_t*[g_iECGSignalNumber]();
  g_pCodeAllocations = new (std::nothrow) void*[g_iECGSignalNumber]();
  g_pECGCodeScale = new (std::nothrow) SampleCodeScale[g_iECGSignalNumber]();
  if (g_pECGCodes == nullptr || g_pCodeAllocations == nullptr || g_pECGCodeScale == nullptr)
    return false;
  if (g_nSampleCount == 0 || g_nSampleCount > (SIZE_MAX - kPageBytes) / sizeof(int16_t))
    return g_nSampleCount == 0;
  const size_t bytes = static_cast<size_t>(g_nSampleCount) * sizeof(int16_t) + kPageBytes;
  for (int i = 0; i < buffers; ++i) {
    void* block = std::calloc(bytes, 1);
    if (block == nullptr) return false;
    g_pCodeAllocations[i] = block;
    // calloc's alignment (16) keeps the start aligned for int16 and for vector loads.
    const size_t into = (static_cast<size_t>(i) * kStaggerBytes -
                         reinterpret_cast<uintptr_t>(block)) % kPageBytes;
    g_pECGCodes[i] = reinterpret_cast<int16_t*>(static_cast<unsigned char*>(block) + into);
  }
  return true;
}

bool AllocateValueBuffers(int buffers) {
  g_pECGData = new (std::nothrow) double*[g_iECGSignalNumber]();
  if (g_pECGData == nullptr) return false;
  if (g_nSampleCount == 0) return true;
  for (int i = 0; i < buffers; ++i) {
    g_pECGData[i] = new (std::nothrow) double[g_nSampleCount]();
    if (g_pECGData[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

bool ReallocateECGDataBuffer(int n, SampleStorage storage) {
  FreeECGDataBuffer();
  g_iECGSignalNumber = n > 0 ? n : 0;
  if (g_iECGSignalNumber == 0) return true;
  const int buffers = FrameBuffers(g_iECGSignalNumber);
  const bool allocated = storage == SampleStorage::Codes ? AllocateCodeBuffers(buffers)
                                                         : AllocateValueBuffers(buffers);
  // With no pointer array there is nothing to index, so the count drops to 0. After a partial
  // failure it stays, so that the next free reaches the buffers already made.
  if (!allocated && g_pECGData == nullptr && g_pECGCodes == nullptr) g_iECGSignalNumber = 0;
  return allocated;
}

uint64_t SampleBufferBytes() {
  uint64_t bytes = 0;
  if (g_pSampleStream != nullptr) return 0;
  for (int j = 0; j < g_iECGSignalNumber; ++j) {
    if (!SignalHeld(j)) continue;
    bytes += g_nSampleCount * (g_pECGCodes != nullptr ? sizeof(int16_t) : sizeof(double));
  }
  return bytes;
}

bool ValidateECGData() {
  if ((g_pECGData == nullptr && g_pECGCodes == nullptr && g_pSampleStream == nullptr) ||
      g_iECGSignalNumber == 0)
    return false;
  if (ModeOf(g_WaveformType).feed == LeadFeed::Mapping) {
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
    if (!SignalHeld(i)) return false;
  return true;
}

bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals,
                     SampleStorage storage) {
  g_WaveformType = type;
  g_nSampleRate = rate;
  g_nSampleCount = count;
  // On failure the earlier waveform is already gone, and type, rate and length describe the new
  // one.
  return ReallocateECGDataBuffer(signals, storage);
}

bool KeepWaveformBuffers(uint64_t generation, WaveformType type, int rate, uint64_t count,
                         int signals, SampleStorage storage) {
  const bool codes = storage == SampleStorage::Codes;
  if (generation != g_nWaveformGeneration || g_pSampleStream != nullptr || signals <= 0 ||
      count == 0 || count != g_nSampleCount || signals != g_iECGSignalNumber ||
      (codes ? g_pECGCodes == nullptr : g_pECGData == nullptr))
    return false;
  g_WaveformType = type;
  g_nSampleRate = rate;
  ++g_nWaveformGeneration;
  return true;
}

bool ReplaceWaveform(WaveformType type, int rate, uint64_t count, int signals,
                     std::shared_ptr<CSampleStream> stream) {
  if (!ReplaceWaveform(type, rate, count, 0)) return false;
  g_pECGCodeScale = new (std::nothrow) SampleCodeScale[signals > 0 ? signals : 1]();
  if (g_pECGCodeScale == nullptr) return false;
  g_iECGSignalNumber = signals > 0 ? signals : 0;
  g_pSampleStream = std::move(stream);
  return true;
}

bool SampleBuffersFitInMemory(uint64_t count, long signals, SampleStorage storage) {
  if (count == 0 || signals <= 0) return true;
  uint64_t limit = std::min<uint64_t>(SIZE_MAX, kMaxSampleBufferBytes);
  // sysconf gives -1 when it cannot tell; the memory limit is then skipped.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0 &&
      static_cast<uint64_t>(pages) <= UINT64_MAX / static_cast<uint64_t>(pageSize))
    limit = std::min(limit, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
  const uint64_t sampleBytes = storage == SampleStorage::Codes ? sizeof(int16_t) : sizeof(double);
  // Dividing the limit avoids overflow in the product: at 4 GiB, twelve signals of codes may have
  // 178956970 samples each.
  if (count <= limit / sampleBytes / static_cast<uint64_t>(signals)) return true;
  SetRefusal(Refusal::RecordTooLarge);
  return false;
}
