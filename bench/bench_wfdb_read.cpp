// Reading a long WFDB record in physical units: every frame of a 30-minute, two-signal, 360 Hz
// format-212 record through WFDBNextSample, one frame per call (as the record loader reads) and
// in blocks. Reports ns per frame.
#include <benchmark/benchmark.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr long kFrequency = 360;
constexpr long kFrames = 30 * 60 * kFrequency;
constexpr int kSignals = 2;

std::string g_strRecordDir;

// Writes bench.hea and bench.dat: two 12-bit signals shaped like a slow sine with some
// variation, packed in pairs.
bool WriteRecord(const std::string& directory) {
  FILE* header = std::fopen((directory + "/bench.hea").c_str(), "w");
  if (header == nullptr) return false;
  std::fprintf(header, "bench %d %ld %ld\n", kSignals, kFrequency, kFrames);
  std::fprintf(header, "bench.dat 212 200 11 1024 0 0 0 MLII\n");
  std::fprintf(header, "bench.dat 212 200 11 1024 0 0 0 V5\n");
  std::fclose(header);

  std::vector<unsigned char> data;
  data.reserve(static_cast<size_t>(kFrames) * kSignals * 3 / 2);
  for (long frame = 0; frame < kFrames; ++frame) {
    const double phase = 2 * M_PI * static_cast<double>(frame) / kFrequency;
    const int a = static_cast<int>(1024 + 300 * std::sin(phase)) & 0xFFF;
    const int b = static_cast<int>(1024 - 200 * std::sin(3 * phase) + (frame % 7)) & 0xFFF;
    data.push_back(static_cast<unsigned char>(a & 0xFF));
    data.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
    data.push_back(static_cast<unsigned char>(b & 0xFF));
  }
  FILE* signal = std::fopen((directory + "/bench.dat").c_str(), "wb");
  if (signal == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), signal) == data.size();
  return std::fclose(signal) == 0 && written;
}

void BM_ReadWholeRecord(benchmark::State& state) {
  const int framesPerCall = static_cast<int>(state.range(0));
  std::string headerPath = g_strRecordDir + "/bench.hea";
  WFDB_HEADER* header = WFDBReadHeader(headerPath.data());
  if (header == nullptr || !WFDBLoadSignal(g_strRecordDir.c_str(), header)) {
    state.SkipWithError("cannot open the benchmark record");
    WFDBFreeHeader(header);
    return;
  }
  std::vector<double> values(static_cast<size_t>(framesPerCall) * kSignals);
  long frames = 0;
  for (auto _ : state) {
    WFDBSeek(header, 0);
    long read = 0;
    int got;
    while ((got = WFDBNextSample(header, values.data(), framesPerCall)) > 0) read += got;
    benchmark::DoNotOptimize(values.data());
    frames += read;
    if (read != kFrames) {
      state.SkipWithError("short read");
      break;
    }
  }
  WFDBFreeHeader(header);
  state.SetItemsProcessed(frames);
  // Shown as a time per frame ("12.3ns").
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadWholeRecord)->Arg(1)->Arg(360)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_strRecordDir = pattern;
  int status = 1;
  if (WriteRecord(g_strRecordDir)) {
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      status = 0;
    }
  }
  std::error_code error;
  std::filesystem::remove_all(g_strRecordDir, error);
  return status;
}
