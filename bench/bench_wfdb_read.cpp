// Reading a long WFDB record in physical units: every frame of a 30-minute, two-signal, 360 Hz
// format-212 record through WFDBNextSample, one frame per call and in blocks, and through the
// record loader (RHEOLoadMITDatabase). Reports ns per frame. The readers' yardstick reads the
// file's bytes once and decodes them into the same doubles in one tight loop; the loader's decodes
// them into the int16 codes it stores.
#include <benchmark/benchmark.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdint>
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

// Shown as a time per frame ("12.3ns").
void SetPerFrame(benchmark::State& state, long frames) {
  state.SetItemsProcessed(frames);
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
  SetPerFrame(state, frames);
}
BENCHMARK(BM_ReadWholeRecord)->Arg(1)->Arg(360)->Unit(benchmark::kMillisecond);

// The whole signal file into bytes, which has its size, in one read.
bool ReadSignalFile(std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen((g_strRecordDir + "/bench.dat").c_str(), "rb");
  if (file == nullptr) return false;
  const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return read;
}

// A yardstick: the signal file read once a run, its bytes decoded by decode(bytes).
template <class Decode>
void RunYardstick(benchmark::State& state, Decode decode) {
  std::vector<unsigned char> bytes(static_cast<size_t>(kFrames) * kSignals * 3 / 2);
  long frames = 0;
  for (auto _ : state) {
    if (!ReadSignalFile(bytes)) {
      state.SkipWithError("cannot read the benchmark record");
      break;
    }
    decode(bytes.data());
    frames += kFrames;
  }
  SetPerFrame(state, frames);
}

// The readers' yardstick: decoded as the reader does, (adc - baseline) / gain, into doubles.
void BM_YardstickDecode(benchmark::State& state) {
  std::vector<double> values(static_cast<size_t>(kFrames) * kSignals);
  const double gain = 200, baseline = 1024;
  RunYardstick(state, [&](const unsigned char* b) {
    double* out = values.data();
    for (long f = 0; f < kFrames; ++f, b += 3, out += 2) {
      int first = b[0] | ((b[1] & 0x0F) << 8);
      int second = b[2] | ((b[1] & 0xF0) << 4);
      if (first & 0x800) first -= 0x1000;
      if (second & 0x800) second -= 0x1000;
      out[0] = (static_cast<double>(first) - baseline) / gain;
      out[1] = (static_cast<double>(second) - baseline) / gain;
    }
    benchmark::DoNotOptimize(values.data());
  });
}
BENCHMARK(BM_YardstickDecode)->Unit(benchmark::kMillisecond);

// The loader's yardstick: decoded into what the loader stores, one int16 array of codes per
// signal.
void BM_YardstickDecodeCodes(benchmark::State& state) {
  std::vector<int16_t> first(static_cast<size_t>(kFrames)), second(static_cast<size_t>(kFrames));
  RunYardstick(state, [&](const unsigned char* b) {
    for (size_t f = 0; f < static_cast<size_t>(kFrames); ++f, b += 3) {
      // Bit 11 to the sign.
      first[f] =
          static_cast<int16_t>(static_cast<int16_t>((b[0] | ((b[1] & 0x0F) << 8)) << 4) >> 4);
      second[f] =
          static_cast<int16_t>(static_cast<int16_t>((b[2] | ((b[1] & 0xF0) << 4)) << 4) >> 4);
    }
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(second.data());
  });
}
BENCHMARK(BM_YardstickDecodeCodes)->Unit(benchmark::kMillisecond);

// The whole record into the playback buffers, its header parsed each time (a header's load reads
// on from where its signal file stands).
void BM_LoadMITDatabase(benchmark::State& state) {
  const std::string headerPath = g_strRecordDir + "/bench.hea";
  long frames = 0;
  for (auto _ : state) {
    ECG_HEADER* header = RHEOLoadMITHeader(headerPath.c_str());
    const bool loaded = header != nullptr && RHEOLoadMITDatabase(header) &&
                        header->NumberOfSamples == kFrames;
    RHEOFreeECGHeader(header);
    if (!loaded) {
      state.SkipWithError("cannot load the benchmark record");
      break;
    }
    frames += kFrames;
  }
  SetPerFrame(state, frames);
}
BENCHMARK(BM_LoadMITDatabase)->Unit(benchmark::kMillisecond);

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
