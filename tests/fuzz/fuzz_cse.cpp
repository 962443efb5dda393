// Fuzz harness: the CSE record loader on DCD and text files. A DCD file is loaded exactly when
// its size test passes, with every sample decoded as a plain reading of the blocks gives it.
//
// Input: [form] then the file. Form bit 0: 0 text ("rec.txt"), 1 DCD ("rec.dcd"); bits 1-3:
// signals of the earlier waveform less one.
#include <rheo/rheo.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LoaderSupport.h"

namespace {

constexpr int kCseRate = 500;
constexpr size_t kCountOffset = 36;
constexpr size_t kCountWidth = 4;
constexpr long long kDataOffset = 3000;
constexpr long long kBlockFrameBytes = 6;

// The DCD sample count, or -1 when the file is too short to hold the field.
long DcdCount(const uint8_t* file, size_t size) {
  if (size <= kCountOffset + kCountWidth) return -1;
  const char* field = reinterpret_cast<const char*>(file + kCountOffset);
  const std::string text(field, strnlen(field, kCountWidth));
  return std::strtol(text.c_str(), nullptr, 10);
}

double Sample(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]) / 1000.0; }

// Every buffer holds its lead of the four blocks: I II of the first, V1..V6 of the last two.
void CheckDcdSamples(const uint8_t* file, long count) {
  const uint8_t* block0 = file + kDataOffset;
  const uint8_t* block2 = block0 + 2 * kBlockFrameBytes * count;
  const uint8_t* block3 = block0 + 3 * kBlockFrameBytes * count;
  for (long i = 0; i < count; ++i) {
    const long long at = i * kBlockFrameBytes;
    FUZZ_CHECK(g_pECGData[0][i] == Sample(block0 + at));
    FUZZ_CHECK(g_pECGData[1][i] == Sample(block0 + at + 2));
    for (int k = 0; k < 3; ++k) {
      FUZZ_CHECK(g_pECGData[2 + k][i] == Sample(block2 + at + 2 * k));
      FUZZ_CHECK(g_pECGData[5 + k][i] == Sample(block3 + at + 2 * k));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool dcd = (data[0] & 1) != 0;
  const int earlierSignals = 1 + ((data[0] >> 1) & 7);
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  static const std::string textPath = fuzz::ScratchPath("rec.txt");
  static const std::string dcdPath = fuzz::ScratchPath("rec.dcd");
  const std::string& path = dcd ? dcdPath : textPath;
  fuzz::WriteFile(path, file, fileSize);

  fuzz::LoadEarlierWaveform(earlierSignals);
  const fuzz::WaveformSnapshot before = fuzz::WaveformSnapshot::Take();
  ECG_HEADER* header = RHEOLoadDatabaseCSE(path.c_str());
  if (dcd) {
    const long count = DcdCount(file, fileSize);
    const bool fits = count >= 0 && kDataOffset + 4 * kBlockFrameBytes * count <
                                        static_cast<long long>(fileSize);
    FUZZ_CHECK((header != nullptr) == fits);
    if (header == nullptr) {
      before.ExpectKept(WT_MIT);
    } else {
      FUZZ_CHECK(g_nSampleCount == static_cast<uint64_t>(count));
      CheckDcdSamples(file, count);
    }
  } else if (header == nullptr) {
    // A short line fails the load after the waveform was replaced by the lines before it.
    FUZZ_CHECK(g_WaveformType == WT_CSE && g_nSampleRate == kCseRate);
    FUZZ_CHECK(g_iECGSignalNumber == kOutputLeads);
    FUZZ_CHECK(g_nSampleCount >= 1 && g_nSampleCount <= fileSize);
  }
  if (header != nullptr) {
    fuzz::CheckHostHeader(header, kOutputLeads, kCseRate);
    FUZZ_CHECK(std::strcmp(header->RecordName, "rec") == 0);
    FUZZ_CHECK(GetWFDBHeader(header) == nullptr);
    FUZZ_CHECK(g_WaveformType == WT_CSE && g_nSampleRate == kCseRate);
    FUZZ_CHECK(g_iECGSignalNumber == kOutputLeads && g_nSampleCount <= fileSize);
  }
  before.ExpectMappingKept();
  fuzz::CheckPlayback();
  RHEOFreeECGHeader(header);
  fuzz::ReleaseWaveform();
  return 0;
}
