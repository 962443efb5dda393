// EDF to WFDB conversion of a one-hour, eight-signal, 500 Hz EDF file (one-second data records,
// about 29 MB) into a temporary folder, and the yardstick of copying its bytes once. Reports the
// time per second of record.
#include <benchmark/benchmark.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Writes a synthetic EDF file once, then times the library's conversion of it and, for comparison,
// a plain copy of as many bytes as the conversion wrote. Both benchmarks find their files through
// g_strDirectory, so main sets it and creates the input and the out folder before it runs them.
// The yardstick must run after the conversion, as it does in order of registration, because it
// takes its output size from the files left in out. The folder is removed at the end, also when
// the input could not be written.
constexpr int kSignals = 8;
constexpr int kRate = 500;
constexpr int kRecords = 60 * 60;  // one-second data records

std::string g_strDirectory;

// Cuts the text or pads it with blanks to exactly width characters, since EDF header fields are
// found by position alone: Field("1", 8) gives the digit and seven blanks.
std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

bool WriteEdf(const std::string& path) {
  // The widths of this fixed part add up to 256 bytes, and so do those of one signal's fields
  // below, so the header length written here is 256 * 9 = 2304 for eight signals.
  std::string header = Field("0", 8) + Field("bench", 80) + Field("bench", 80) +
                       Field("01.01.26", 8) + Field("00.00.00", 8) +
                       Field(std::to_string(256 * (kSignals + 1)), 8) + Field("", 44) +
                       Field(std::to_string(kRecords), 8) + Field("1", 8) +
                       Field(std::to_string(kSignals), 4);
  const char* labels[kSignals] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
  // EDF groups the signal headers by field: all eight values of one field come before the first
  // value of the next.
  auto each = [&header](const std::string& text, size_t width) {
    for (int i = 0; i < kSignals; ++i) header += Field(text, width);
  };
  for (const char* label : labels) header += Field(label, 16);
  each("AgAgCl electrode", 80);
  each("mV", 8);
  each("-10", 8);
  each("10", 8);
  each("-32768", 8);
  each("32767", 8);
  each("HP:0.05Hz LP:150Hz", 80);
  each(std::to_string(kRate), 8);
  each("", 32);

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  std::vector<unsigned char> record(static_cast<size_t>(kSignals) * kRate * 2);
  for (int r = 0; r < kRecords && written; ++r) {
    size_t k = 0;
    // A data record holds the 500 samples of one signal in a row, then those of the next, low byte
    // first: 1000 (0x03E8) becomes E8 03.
    for (int i = 0; i < kSignals; ++i) {
      for (int s = 0; s < kRate; ++s) {
        // Time counts from the start of the file, so the sine runs on unbroken across data
        // records.
        const double t = r + static_cast<double>(s) / kRate;
        const int v = static_cast<int>(3000 * std::sin(2 * M_PI * 1.2 * t + i));
        record[k++] = static_cast<unsigned char>(v & 0xFF);
        record[k++] = static_cast<unsigned char>((v >> 8) & 0xFF);
      }
    }
    written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  }
  // fclose stands first so that the file is closed even after a failed write; its own result
  // counts because buffered bytes may reach the disk only then.
  return std::fclose(file) == 0 && written;
}

void BM_ConvertEdf(benchmark::State& state) {
  const std::string input = g_strDirectory + "/long.edf";
  const std::string output = g_strDirectory + "/out";
  long seconds = 0;
  for (auto _ : state) {
    if (!WFDBConvertEDF(input.c_str(), output.c_str())) {
      state.SkipWithError("the conversion failed");
      break;
    }
    seconds += kRecords;
  }
  // Shown as a time per second of record ("1.23us").
  state.counters["per_record_second"] = benchmark::Counter(
      static_cast<double>(seconds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertEdf)->Unit(benchmark::kMillisecond);

// The yardstick: the input read once and the output's bytes written once (as cat would), in
// 64 KiB pieces, into a file of the size the conversion writes.
void BM_YardstickCat(benchmark::State& state) {
  const std::string input = g_strDirectory + "/long.edf";
  const std::string output = g_strDirectory + "/cat.dat";
  // Stays 0 when out is empty, as when a benchmark filter leaves the conversion out; the input is
  // then read but nothing written.
  uintmax_t outputBytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(g_strDirectory + "/out", error))
    outputBytes += entry.file_size(error);
  std::vector<char> piece(1 << 16);
  long seconds = 0;
  for (auto _ : state) {
    FILE* in = std::fopen(input.c_str(), "rb");
    FILE* out = std::fopen(output.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr;
    uintmax_t left = outputBytes;
    size_t got = 0;
    while (ok && (got = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
      // When left reaches 0 the input is still read to its end, with writes of 0 bytes. With
      // 100000 bytes of input and 150000 of output, this loop writes 65536 and 34464, and the next
      // one the remaining 50000.
      const size_t put = static_cast<size_t>(std::min<uintmax_t>(left, got));
      ok = std::fwrite(piece.data(), 1, put, out) == put;
      left -= put;
    }
    while (ok && left > 0) {  // an output larger than the input
      const size_t put = static_cast<size_t>(std::min<uintmax_t>(left, piece.size()));
      ok = std::fwrite(piece.data(), 1, put, out) == put;
      left -= put;
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) {
      state.SkipWithError("cannot copy the input");
      break;
    }
    seconds += kRecords;
  }
  state.counters["per_record_second"] = benchmark::Counter(
      static_cast<double>(seconds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_YardstickCat)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_strDirectory = pattern;
  std::error_code error;
  int status = 1;
  if (std::filesystem::create_directory(g_strDirectory + "/out", error) &&
      WriteEdf(g_strDirectory + "/long.edf")) {
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      status = 0;
    }
  }
  std::filesystem::remove_all(g_strDirectory, error);
  return status;
}
