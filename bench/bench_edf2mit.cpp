// EDF to WFDB conversion of a one-hour, eight-signal, 500 Hz EDF file (one-second data records,
// about 29 MB) into a temporary folder. Reports the time per second of record converted.
#include <benchmark/benchmark.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSignals = 8;
constexpr int kRate = 500;
constexpr int kRecords = 60 * 60;  // one-second data records

std::string g_strDirectory;

std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

bool WriteEdf(const std::string& path) {
  std::string header = Field("0", 8) + Field("bench", 80) + Field("bench", 80) +
                       Field("01.01.26", 8) + Field("00.00.00", 8) +
                       Field(std::to_string(256 * (kSignals + 1)), 8) + Field("", 44) +
                       Field(std::to_string(kRecords), 8) + Field("1", 8) +
                       Field(std::to_string(kSignals), 4);
  const char* labels[kSignals] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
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
    for (int i = 0; i < kSignals; ++i) {
      for (int s = 0; s < kRate; ++s) {
        const double t = r + static_cast<double>(s) / kRate;
        const int v = static_cast<int>(3000 * std::sin(2 * M_PI * 1.2 * t + i));
        record[k++] = static_cast<unsigned char>(v & 0xFF);
        record[k++] = static_cast<unsigned char>((v >> 8) & 0xFF);
      }
    }
    written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  }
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
