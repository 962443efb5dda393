// Fuzz harness: the EDF to WFDB conversion into a scratch folder, whose record must read back
// with the EDF's signals and as many frames as its signal file holds, then the EDF loader on the
// same file (converting it again into its repository folder) and the sample step of the record
// it loaded.
//
// Input: the EDF file; its length's parity picks the type it plays under. A record that asks for
// more than kMaxSamples buffered values is converted but not loaded: such a record is no bad
// input, but buffers of gigabytes would stop the run at its memory limit. Nor is one whose signal
// file exceeds kMaxSignalBytes (a data record of megabytes, cut short, is completed with zeros):
// the loader would only repeat that slow conversion.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LoaderSupport.h"
#include "wfdb/Edf2Mit.h"
#include "wfdb/Record.h"

namespace {

constexpr long kMaxSamples = 1 << 20;
constexpr long kMaxSignalBytes = 1 << 20;
constexpr int kReadChunk = 64;
constexpr int kEarlierSignals = 2;
// The loader's folder for converted records, relative to the working directory, which is the
// scratch directory while it runs (libFuzzer's own paths may be relative to the usual one).
const std::string kRepository = "c:\\Physionet";

struct InScratchDirectory {
  char previous[4096];
  InScratchDirectory() {
    FUZZ_CHECK(getcwd(previous, sizeof previous) != nullptr);
    FUZZ_CHECK(chdir(fuzz::ScratchDirectory().c_str()) == 0);
  }
  ~InScratchDirectory() { FUZZ_CHECK(chdir(previous) == 0); }
};

void RemoveRecord(const std::string& folder) {
  unlink((folder + "/rec.hea").c_str());
  unlink((folder + "/rec.dat").c_str());
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using EdfHeaderPtr = std::unique_ptr<EDF_HEADER, FreeDeleter>;

// The EDF header as the converter reads it, or null.
EdfHeaderPtr ReadEdfHeader(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  EdfHeaderPtr header(ReadHeader(file));
  std::fclose(file);
  return header;
}

std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// A signal line read back gives the EDF signal's label, unit and scale: the label with its line
// breaks as blanks, cut to 15 characters, trailing blanks dropped; the unit's first character
// ('_' for a blank, a line break or a parenthesis); the zero in the middle of the digital range
// and the baseline that puts the physical maximum just below the digital one.
void CheckSignalLine(const WFDB_SIGNAL& line, const EDF_SIGNSAL& edf) {
  FUZZ_CHECK(std::strcmp(line.FileName, "rec.dat") == 0);
  std::string label = FieldText(edf.Label, sizeof edf.Label).substr(0, sizeof line.Description - 1);
  for (char& c : label)
    if (c == '\r' || c == '\n') c = ' ';
  while (!label.empty() && std::isspace(static_cast<unsigned char>(label.back()))) label.pop_back();
  FUZZ_CHECK(label == line.Description);
  const std::string unit = FieldText(edf.PhysicalDimension, sizeof edf.PhysicalDimension);
  const auto first = static_cast<unsigned char>(unit.empty() ? '\0' : unit[0]);
  const bool replaced = first != '\0' && (std::isspace(first) || first == '(' || first == ')');
  FUZZ_CHECK(line.ADCUnit == (replaced ? '_' : static_cast<char>(first)));

  const int digitalMaximum = EdfInteger(edf.DigitalMaximum, 8);
  const int digitalMinimum = EdfInteger(edf.DigitalMinimum, 8);
  const double physicalMaximum = EdfDecimal(edf.PhysicalMaximum, 8);
  const double physicalMinimum = EdfDecimal(edf.PhysicalMinimum, 8);
  FUZZ_CHECK(line.ADCZero == (int64_t{digitalMaximum} + 1 + digitalMinimum) / 2);
  const double gain = static_cast<double>(int64_t{digitalMaximum} - digitalMinimum) /
                      (physicalMaximum - physicalMinimum);
  FUZZ_CHECK(line.ADCBaseLine == std::trunc(1.0 + digitalMaximum - physicalMaximum * gain));
}

// Each signal's checksum and initial value are those of the samples in the signal file: every
// sample of the signal counts, not only the frame means that the reader gives.
void CheckSums(const WFDB_HEADER* header, const std::string& signalPath, long bytes) {
  std::vector<unsigned char> data(static_cast<size_t>(bytes));
  FILE* file = std::fopen(signalPath.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fread(data.data(), 1, data.size(), file) == data.size());
  std::fclose(file);
  const auto signals = static_cast<size_t>(header->NumberOfSignals);
  std::vector<uint32_t> sums(signals, 0);
  std::vector<int> first(signals, 0);
  for (size_t at = 0, frame = 0; at < data.size(); ++frame) {
    for (size_t i = 0; i < signals; ++i) {
      for (int k = 0; k < header->Signal[i].SamplesPerFrame; ++k, at += 2) {
        const int value = static_cast<int16_t>(data[at] | (data[at + 1] << 8));
        if (frame == 0 && k == 0) first[i] = value;
        sums[i] += static_cast<uint32_t>(value);
      }
    }
  }
  for (size_t i = 0; i < signals; ++i) {
    FUZZ_CHECK(header->Signal[i].InitialValue == first[i]);
    FUZZ_CHECK(header->Signal[i].Checksum == static_cast<int16_t>(static_cast<uint16_t>(sums[i])));
  }
}

// Reads the converted record back; returns the buffered values its load would ask for (more than
// kMaxSamples for a signal file beyond kMaxSignalBytes).
long CheckConversion(const std::string& folder, EDF_HEADER* edf, const uint8_t* data, size_t size) {
  const int edfSignals = EdfInteger(edf->NumberOfSignals, sizeof edf->NumberOfSignals);
  std::string headerPath = folder + "/rec.hea";
  WFDB_HEADER* header = WFDBReadHeader(headerPath.data());
  FUZZ_CHECK(header != nullptr);
  FUZZ_CHECK(header->NumberOfSignals == edfSignals);
  FUZZ_CHECK(header->SamplingFrequency >= 1 && header->NumberOfSamplesPerSignal >= 0);
  long frameSamples = 0;
  int divisor = 1;
  for (long i = 0; i < header->NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = header->Signal[i];
    FUZZ_CHECK(signal.Format == 16 && signal.SamplesPerFrame >= 1);
    FUZZ_CHECK(std::isfinite(signal.ADCGain) && signal.ADCGain != 0.0);
    FUZZ_CHECK(fuzz::Terminated(signal.Description));
    CheckSignalLine(signal, EdfSignals(edf)[i]);
    frameSamples += signal.SamplesPerFrame;
    divisor = std::max(divisor, signal.SamplesPerFrame);
  }
  const long bytes = fuzz::FileSize(folder + "/rec.dat");
  FUZZ_CHECK(bytes >= 0 && bytes % (2 * frameSamples) == 0);

  FUZZ_CHECK(WFDBLoadSignal(folder.c_str(), header));
  const SIGNAL_HANDLER* reader = GetSignalHandler(header);
  FUZZ_CHECK(reader != nullptr);
  std::vector<int> values(static_cast<size_t>(kReadChunk * header->NumberOfSignals));
  long frames = 0;
  for (int n; (n = reader->NextSampleEx(header, values.data(), kReadChunk)) > 0; frames += n) {
    FUZZ_CHECK(n <= kReadChunk);
    // The data records follow the 256-byte header records; the first sample is copied as it is.
    const size_t first = 256 * (static_cast<size_t>(edfSignals) + 1);
    if (frames == 0 && header->Signal[0].SamplesPerFrame == 1 && first + 1 < size) {
      FUZZ_CHECK(values[0] == static_cast<int16_t>(data[first] | (data[first + 1] << 8)));
    }
  }
  FUZZ_CHECK(frames == bytes / (2 * frameSamples));
  if (bytes <= kMaxSignalBytes) CheckSums(header, folder + "/rec.dat", bytes);
  const long wanted = header->NumberOfSamplesPerSignal / divisor;
  const long signals = header->NumberOfSignals;
  WFDBFreeHeader(header);
  if (bytes > kMaxSignalBytes) return kMaxSamples + 1;
  return wanted > kMaxSamples / signals ? kMaxSamples + 1 : wanted * signals;
}

void CheckLoad(WaveformType type, bool converted, const std::string& path) {
  fuzz::LoadEarlierWaveform(kEarlierSignals);
  const fuzz::WaveformSnapshot before = fuzz::WaveformSnapshot::Take();
  ECG_HEADER* header;
  {
    InScratchDirectory scratch;
    RemoveRecord(kRepository);
    header = LoadDatabaseEDF(path.c_str(), type);
  }
  if (!converted) FUZZ_CHECK(header == nullptr);
  if (header == nullptr) {
    before.ExpectKept(WT_MIT);
    fuzz::CheckPlayback();
    return;
  }
  WFDB_HEADER* wfdb = GetWFDBHeader(header);
  FUZZ_CHECK(wfdb != nullptr);
  fuzz::CheckHostHeader(header, wfdb->NumberOfSignals, wfdb->SamplingFrequency);
  FUZZ_CHECK(std::strcmp(header->RecordName, "rec") == 0);
  FUZZ_CHECK(g_WaveformType == type);
  FUZZ_CHECK(g_pECGHeader != nullptr && GetWFDBHeader(g_pECGHeader) == wfdb);
  // Loaded but silent until the sample step.
  FUZZ_CHECK(g_iECGSignalNumber == wfdb->NumberOfSignals);
  for (int j = 0; j < g_iECGSignalNumber; ++j)
    for (uint64_t i = 0; i < g_nSampleCount; ++i) FUZZ_CHECK(SampleValue(j, i) == 0.0);

  FUZZ_CHECK(RHEOLoadMITDatabase(header));
  FUZZ_CHECK(g_WaveformType == type);
  FUZZ_CHECK(g_nSampleRate == wfdb->SamplingFrequency);
  FUZZ_CHECK(g_iECGSignalNumber == wfdb->NumberOfSignals);
  FUZZ_CHECK(g_nSampleCount == static_cast<uint64_t>(header->NumberOfSamples));
  fuzz::CheckPlayback();
  RHEOFreeECGHeader(header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz::ScratchFolder("converted");
  static const std::string path = fuzz::ScratchPath("rec.edf");
  fuzz::WriteFile(path, data, size);

  RemoveRecord(folder);
  const bool converted = WFDBConvertEDF(path.c_str(), folder.c_str());
  const EdfHeaderPtr edf = ReadEdfHeader(path);
  long wanted = 0;
  if (converted) {
    FUZZ_CHECK(edf != nullptr);
    wanted = CheckConversion(folder, edf.get(), data, size);
  } else if (edf == nullptr) {
    // A header the converter cannot read leaves nothing behind.
    FUZZ_CHECK(fuzz::FileSize(folder + "/rec.hea") < 0 && fuzz::FileSize(folder + "/rec.dat") < 0);
  }
  if (wanted <= kMaxSamples) {
    CheckLoad(size % 2 == 0 ? WT_EDF_6LEAD : WT_EDF_8LEAD, converted, path);
    fuzz::ReleaseWaveform();
  }
  return 0;
}
