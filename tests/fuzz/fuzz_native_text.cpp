// Fuzz harness: the loader of the library's own text format. The three header lines are read
// here too, by the format's rules: the load must succeed exactly when they allow it, with their
// rate and count.
//
// Input: the file. Records whose count asks for more than kMaxCount samples are not loaded: such
// a record is no bad input, but buffers of gigabytes would stop the run at its memory limit.
#include <rheo/rheo.h>
#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LoaderSupport.h"
#include "platform/TextHelpers.h"
#include "wfdb/Utils.h"

namespace {

constexpr double kMaxCount = 1 << 16;
constexpr int kEarlierSignals = 2;

struct HeaderLines {
  double rate = 0.0;
  double count = 0.0;
  bool startMissing = true;  // the file ends before a third line
  bool startWord = false;
};

HeaderLines ReadHeaderLines(const uint8_t* data, size_t size) {
  HeaderLines lines;
  auto* cursor = const_cast<unsigned char*>(data);
  auto* const end = cursor + size;
  char line[256];
  double* numbers[] = {&lines.rate, &lines.count};
  for (double* number : numbers) {
    if (!ReadTextLine(cursor, end, line, sizeof line)) return lines;
    *number = std::strtod(line, nullptr);
  }
  if (!ReadTextLine(cursor, end, line, sizeof line)) return lines;
  lines.startMissing = false;
  StringTrim(line);
  lines.startWord = strcasecmp(line, "start") == 0;
  return lines;
}

bool WithinInt(double value) {
  const double whole = std::trunc(value);
  return whole >= 0.0 && whole <= static_cast<double>(INT_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HeaderLines lines = ReadHeaderLines(data, size);
  if (std::trunc(lines.count) > kMaxCount) return 0;
  const bool accepted =
      (lines.startMissing || lines.startWord) && WithinInt(lines.rate) && WithinInt(lines.count);

  static const std::string path = fuzz::ScratchPath("rec.txt");
  fuzz::WriteFile(path, data, size);
  fuzz::LoadEarlierWaveform(kEarlierSignals);
  const fuzz::WaveformSnapshot before = fuzz::WaveformSnapshot::Take();
  ECG_HEADER* header = RHEOLoadDatabaseTarnwell(path.c_str());
  FUZZ_CHECK((header != nullptr) == accepted);
  if (header == nullptr) {
    before.ExpectKept(WT_MIT);
  } else {
    const auto rate = static_cast<long>(std::trunc(lines.rate));
    fuzz::CheckHostHeader(header, kOutputLeads, rate);
    FUZZ_CHECK(header->NumberOfSamples == static_cast<long>(std::trunc(lines.count)));
    FUZZ_CHECK(std::strcmp(header->RecordName, "rec") == 0);
    FUZZ_CHECK(GetWFDBHeader(header) == nullptr);
    FUZZ_CHECK(g_WaveformType == WT_TARNWELL && g_nSampleRate == rate);
    FUZZ_CHECK(g_iECGSignalNumber == kOutputLeads);
    before.ExpectMappingKept();
  }
  fuzz::CheckPlayback();
  RHEOFreeECGHeader(header);
  fuzz::ReleaseWaveform();
  return 0;
}
