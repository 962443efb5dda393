// Fuzz harness: the AHA record loader on text and binary files, a path of neither layout, and the
// AHA text to WFDB conversion, whose record must read back as the frames it wrote.
//
// Input: [form] then the file. Form bits 0-1: 0 text (".txt"), 1 binary (".ecg"), 2 a ".dat"
// path the loader refuses, 3 conversion; bits 2-4: signals of the earlier waveform less one.
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LoaderSupport.h"
#include "loaders/AhaLoader.h"
#include "wfdb/Record.h"

namespace {

constexpr int kAhaRate = 250;
constexpr unsigned kFrameBytes = 5;
constexpr int kReadChunk = 64;

void CheckLoaded(ECG_HEADER* header, const fuzz::WaveformSnapshot& before) {
  FUZZ_CHECK(header != nullptr);
  fuzz::CheckHostHeader(header, 2, kAhaRate);
  FUZZ_CHECK(std::strcmp(header->RecordName, "rec") == 0);
  FUZZ_CHECK(std::strcmp(header->Leads[0].Label, "ECG 1") == 0 && header->Leads[0].Mapping == LEAD_I);
  FUZZ_CHECK(std::strcmp(header->Leads[1].Label, "ECG 2") == 0 && header->Leads[1].Mapping == LEAD_II);
  FUZZ_CHECK(GetWFDBHeader(header) == nullptr);
  FUZZ_CHECK(g_WaveformType == WT_AHA && g_nSampleRate == kAhaRate && g_iECGSignalNumber == 2);
  before.ExpectMappingKept();
}

// The converted record: two 212 signals at 250 Hz whose frames are what the signal file holds,
// with the initial values and checksums the header gives.
void CheckConversion(bool converted, const std::string& folder) {
  std::string headerPath = folder + "/rec.hea";
  const std::string signalPath = folder + "/rec.dat";
  if (!converted) {
    FUZZ_CHECK(fuzz::FileSize(signalPath) < 0 && fuzz::FileSize(headerPath) < 0);
    return;
  }
  const long bytes = fuzz::FileSize(signalPath);
  FUZZ_CHECK(bytes >= 0 && bytes % 3 == 0);
  WFDB_HEADER* header = WFDBReadHeader(headerPath.data());
  FUZZ_CHECK(header != nullptr);
  FUZZ_CHECK(header->NumberOfSignals == 2 && header->SamplingFrequency == kAhaRate);
  FUZZ_CHECK(header->NumberOfSamplesPerSignal == bytes / 3);
  for (int i = 0; i < 2; ++i) {
    FUZZ_CHECK(header->Signal[i].Format == 212 && header->Signal[i].SamplesPerFrame == 1);
    FUZZ_CHECK(header->Signal[i].ADCGain == 400.0);
  }
  FUZZ_CHECK(WFDBLoadSignal(folder.c_str(), header));
  const SIGNAL_HANDLER* reader = GetSignalHandler(header);
  FUZZ_CHECK(reader != nullptr);
  long frames = 0;
  int values[2 * kReadChunk];
  int first[2] = {0, 0};
  uint32_t sums[2] = {0, 0};
  for (int n; (n = reader->NextSampleEx(header, values, kReadChunk)) > 0;) {
    FUZZ_CHECK(n <= kReadChunk);
    if (frames == 0) {
      first[0] = values[0];
      first[1] = values[1];
    }
    for (int k = 0; k < 2 * n; ++k) sums[k % 2] += static_cast<uint32_t>(values[k]);
    frames += n;
  }
  FUZZ_CHECK(frames == header->NumberOfSamplesPerSignal);
  for (int i = 0; i < 2; ++i) {
    FUZZ_CHECK(header->Signal[i].InitialValue == first[i]);
    FUZZ_CHECK(header->Signal[i].Checksum == static_cast<int16_t>(static_cast<uint16_t>(sums[i])));
  }
  WFDBFreeHeader(header);
  unlink(headerPath.c_str());
  unlink(signalPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int form = data[0] & 3;
  const int earlierSignals = 1 + ((data[0] >> 2) & 7);
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  if (form == 3) {
    static const std::string folder = fuzz::ScratchFolder("converted");
    static const std::string input = fuzz::ScratchPath("rec.txt");
    fuzz::WriteFile(input, file, fileSize);
    CheckConversion(WFDBConvertAHA(input.c_str(), folder.c_str()), folder);
    return 0;
  }

  static const char* const kNames[] = {"rec.txt", "rec.ecg", "rec.dat"};
  const std::string path = fuzz::ScratchPath(kNames[form]);
  fuzz::WriteFile(path, file, fileSize);
  fuzz::LoadEarlierWaveform(earlierSignals);
  const fuzz::WaveformSnapshot before = fuzz::WaveformSnapshot::Take();
  ECG_HEADER* header = RHEOLoadDatabaseAHA(path.c_str());
  if (form == 2) {
    // Refused: the earlier waveform stays, its type too.
    FUZZ_CHECK(header == nullptr);
    before.ExpectKept(WT_MIT);
  } else {
    CheckLoaded(header, before);
    if (form == 0) {
      FUZZ_CHECK(g_nSampleCount <= fileSize);
    } else {
      FUZZ_CHECK(g_nSampleCount == fileSize / kFrameBytes);
      for (uint64_t i = 0; i < g_nSampleCount; ++i) {
        const uint8_t* frame = file + i * kFrameBytes;
        const auto first = static_cast<int16_t>(frame[0] | (frame[1] << 8));
        const auto second = static_cast<int16_t>(frame[2] | (frame[3] << 8));
        FUZZ_CHECK(g_pECGData[0][i] == first / 400.0 && g_pECGData[1][i] == second / 400.0);
      }
    }
  }
  fuzz::CheckPlayback();
  RHEOFreeECGHeader(header);
  fuzz::ReleaseWaveform();
  return 0;
}
