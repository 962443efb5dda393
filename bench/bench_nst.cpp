// Noise stress test of a 30-minute, two-signal, 360 Hz format-212 record with a 5-minute
// two-signal noise record (reused from its start), written into a temporary folder. Reports the
// time per second of record mixed.
#include <benchmark/benchmark.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Writes a signal record and a noise record, then times WFDBNoiseTest mixing the two into a third,
// named mixed, in the same folder. The inputs are made once, before the benchmark library starts,
// and every pass reads them again under the paths built from g_strDirectory. At 360 frames per
// second the signal has 648000 frames and the noise 108000, a sixth of that.
constexpr long kFrequency = 360;
constexpr long kSignalSeconds = 30 * 60;
constexpr long kNoiseSeconds = 5 * 60;

std::string g_strDirectory;

// Writes name.hea and name.dat: two 12-bit signals made by shape(frame, signal), packed in pairs.
template <class Shape>
bool WriteRecord(const std::string& name, long frames, Shape shape) {
  const std::string base = g_strDirectory + "/" + name;
  FILE* header = std::fopen((base + ".hea").c_str(), "w");
  if (header == nullptr) return false;
  std::fprintf(header, "%s 2 %ld %ld\n", name.c_str(), kFrequency, frames);
  std::fprintf(header, "%s.dat 212 200 11 1024 0 0 0 MLII\n", name.c_str());
  std::fprintf(header, "%s.dat 212 200 11 1024 0 0 0 V5\n", name.c_str());
  std::fclose(header);

  std::vector<unsigned char> data;
  data.reserve(static_cast<size_t>(frames) * 3);
  for (long frame = 0; frame < frames; ++frame) {
    // Two 12-bit samples share three bytes, the middle one holding both high nibbles: 0x412 and
    // 0x3A5 become 12 34 A5. Signal 0 must be asked for first, because the noise shape draws its
    // next number at each call.
    const int a = shape(frame, 0) & 0xFFF;
    const int b = shape(frame, 1) & 0xFFF;
    data.push_back(static_cast<unsigned char>(a & 0xFF));
    data.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
    data.push_back(static_cast<unsigned char>(b & 0xFF));
  }
  FILE* signal = std::fopen((base + ".dat").c_str(), "wb");
  if (signal == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), signal) == data.size();
  return std::fclose(signal) == 0 && written;
}

bool WriteRecords() {
  // The two sines together stay within 380 of the baseline 1024, so samples lie between 644 and
  // 1404, below the 2047 at which a signed 12-bit value would turn negative.
  const bool signal = WriteRecord("signal", kSignalSeconds * kFrequency, [](long frame, int i) {
    const double phase = 2 * M_PI * static_cast<double>(frame) / kFrequency;
    return static_cast<int>(1024 + 300 * std::sin(phase + i) + 80 * std::sin(7 * phase));
  });
  // A fixed seed gives the same noise on every run; the unsigned arithmetic wraps by definition.
  // The upper 16 bits modulo 101 give 0 to 100, so samples run from 974 to 1074, at most 0.25 mV
  // from the baseline at a gain of 200.
  unsigned state = 1;
  const bool noise = WriteRecord("noise", kNoiseSeconds * kFrequency, [&state](long, int) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(1024 + (state >> 16) % 101) - 50;
  });
  return signal && noise;
}

void BM_NoiseStressTest(benchmark::State& state) {
  // Not const, because data() yields a writable char pointer only from a non-const string.
  std::string signal = g_strDirectory + "/signal";
  std::string noise = g_strDirectory + "/noise";
  std::string output = g_strDirectory + "/mixed";
  long seconds = 0;
  for (auto _ : state) {
    if (!WFDBNoiseTest(signal.data(), noise.data(), output.data(), 6)) {
      state.SkipWithError("the noise stress test failed");
      break;
    }
    seconds += kSignalSeconds;
  }
  // Shown as a time per second of record ("1.23us").
  state.counters["per_record_second"] = benchmark::Counter(
      static_cast<double>(seconds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NoiseStressTest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_strDirectory = pattern;
  int status = 1;
  if (WriteRecords()) {
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      status = 0;
    }
  }
  std::error_code error;
  std::filesystem::remove_all(g_strDirectory, error);
  return status;
}
