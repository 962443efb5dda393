// A day of twelve leads at 1000 samples/s, as a Holter recorder is tested with: writes the
// record (format 212, 1.56 GB for 24 hours) into a folder, then twice, streamed
// (RHEOStreamMITDatabase) and buffered (RHEOLoadMITDatabase): loads it, previews 10 s from the
// start of its last hour and plays its last five seconds, looping, on the virtual simulator (in
// this process). Prints the time the load and the preview took, the memory the samples took
// (growth of the resident set over the samples held), the resident set while playing and what
// the simulator played. Asserts nothing. RHEOLoadMITDatabase alone streams a record whose buffers
// would pass 256 MiB (from about 3 h of this record on): the buffered pass lifts that threshold,
// so that it measures the buffers at any length. The streamed pass comes first: the allocator
// keeps some of the buffered pass's memory after it is freed, which would show in the streamed
// figures.
//
//   bench_day_record [HOURS [FOLDER]]   default 24 hours in a temporary folder, removed after;
//                                       a FOLDER is kept, and a record already there reused
//
// Lead V6 holds a mark of the second (the second modulo 64, in steps of 0.16 mV about 0) for the
// whole second, so the preview and the played values show which part of the record they came
// from; its first minute's mean is small, so no offset is removed from it.
#include <rheo/error.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "loaders/MitLoader.h"

namespace {

constexpr int kRate = 1000;
constexpr int kSignals = 12;
constexpr double kGain = 200;  // ADC units per mV
const char* const kLabels[kSignals] = {"i",  "ii", "iii", "avr", "avl", "avf",
                                       "v1", "v2", "v3",  "v4",  "v5",  "v6"};

int SecondMark(long second) { return (static_cast<int>(second % 64) - 32) * 32; }

// One second of the record: a beat-like shape on eleven leads, the second's mark on V6.
void PackSecond(long second, const std::vector<int>& shape, std::vector<unsigned char>& bytes) {
  bytes.clear();
  int held = 0;
  bool holding = false;
  for (int f = 0; f < kRate; ++f) {
    for (int j = 0; j < kSignals; ++j) {
      const int v = (j == kSignals - 1 ? SecondMark(second) : shape[f] * (j % 3 + 1) / 3) & 0xFFF;
      if (!holding) {
        held = v;
        holding = true;
        continue;
      }
      bytes.push_back(static_cast<unsigned char>(held & 0xFF));
      bytes.push_back(static_cast<unsigned char>(((held >> 8) & 0x0F) | ((v >> 4) & 0xF0)));
      bytes.push_back(static_cast<unsigned char>(v & 0xFF));
      holding = false;
    }
  }
}

bool WriteDayRecord(const std::filesystem::path& dir, long seconds) {
  std::ofstream header(dir / "day.hea");
  header << "day " << kSignals << ' ' << kRate << ' ' << seconds * kRate << '\n';
  for (const char* label : kLabels) header << "day.dat 212 " << kGain << " 12 0 0 0 0 " << label << '\n';
  if (!header.flush()) return false;
  std::vector<int> shape(kRate);
  for (int f = 0; f < kRate; ++f) {
    const double t = (f - 400) / 12.0;
    shape[f] = static_cast<int>(300 * std::exp(-t * t) + 40 * std::sin(2 * M_PI * f / kRate));
  }
  std::ofstream data(dir / "day.dat", std::ios::binary);
  std::vector<unsigned char> bytes;
  for (long s = 0; s < seconds; ++s) {
    PackSecond(s, shape, bytes);
    data.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return static_cast<bool>(data.flush());
}

// The resident set of this process in bytes.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  return 0;
}

double g_fPreviewMark = 0;
bool g_bPreviewMarked = false;
void KeepPreview(double, double* values, bool last) {
  if (!last && !g_bPreviewMarked) g_fPreviewMark = values[11];
  g_bPreviewMarked = true;
}

std::atomic<long> g_nPlayed{0};
std::atomic<bool> g_bEnded{false};
std::atomic<double> g_fFirstPlayedMark{0}, g_fFirstRecordTime{-1};
void CountPlayed(double, double recordTime, double* values, bool last) {
  if (g_nPlayed.fetch_add(1) == 0) {
    g_fFirstPlayedMark = values[11];
    g_fFirstRecordTime = recordTime;
  }
  if (last) g_bEnded = true;
}

// The latency figures of the simulator's summary.
std::string LatencyOf(const devsim::VirtualSimulator& simulator) {
  const std::string summary = simulator.SummaryJson();
  const size_t at = summary.find("\"latency_ms\":");
  return at == std::string::npos ? "unknown" : summary.substr(at + 13, summary.find('}', at) - at - 12);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t kDefaultStreamThreshold = g_nStreamThresholdBytes;
  const double hours = argc > 1 ? std::atof(argv[1]) : 24;
  const long seconds = static_cast<long>(hours * 3600);
  if (seconds < 20) {
    fprintf(stderr, "usage: bench_day_record [HOURS [FOLDER]] (at least 20 s)\n");
    return 2;
  }
  char pattern[] = "/tmp/rheo-bench-day-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  const std::filesystem::path dir = argc > 2 ? std::filesystem::path(argv[2]) : root;
  std::error_code error;
  const uintmax_t expectedBytes = static_cast<uintmax_t>(seconds) * kRate * kSignals * 3 / 2;
  const bool reuse = std::filesystem::file_size(dir / "day.dat", error) == expectedBytes;
  const auto written = std::chrono::steady_clock::now();
  if (!reuse && !WriteDayRecord(dir, seconds)) {
    fprintf(stderr, "bench_day_record: cannot write the record in %s\n", dir.c_str());
    return 1;
  }
  printf("record: %.1f h, %d signals at %d samples/s, %.2f GB (format 212), %s in %.1f s\n",
         seconds / 3600.0, kSignals, kRate, expectedBytes / 1e9, reuse ? "reused" : "written",
         Seconds(written));

  devsim::VirtualSimulator simulator(BenchSimulatorOptions(root));
  const bool connected = simulator.Start() && RHEOConnect(0, 5000);
  bool loadedBoth = true;
  for (const bool streamed : {true, false}) {
    const char* pass = streamed ? "RHEOStreamMITDatabase" : "RHEOLoadMITDatabase";
    // The buffered pass holds the whole record, however long.
    g_nStreamThresholdBytes = streamed ? kDefaultStreamThreshold : UINT64_MAX;
    const double residentBefore = ResidentBytes();
    const auto loading = std::chrono::steady_clock::now();
    ECG_HEADER* header = RHEOLoadMITHeader((dir / "day.hea").c_str());
    const bool loaded = header != nullptr &&
                        (streamed ? RHEOStreamMITDatabase(header) : RHEOLoadMITDatabase(header));
    const double loadSeconds = Seconds(loading);
    const double samples = loaded ? static_cast<double>(header->NumberOfSamples) * kSignals : 0;
    const double grown = ResidentBytes() - residentBefore;
    loadedBoth = loadedBoth && loaded;
    if (!loaded) {
      const char* why = RHEOGetLastError();
      printf("%s load: refused after %.1f s: %s\n", pass, loadSeconds,
             why != nullptr ? why : "no reason");
    } else {
      printf("%s load: %.2f s, %.0f samples, resident set grew by %.0f MB: %.2f bytes per "
             "sample\n", pass, loadSeconds, samples, grown / 1e6, grown / samples);
    }

    if (loaded) {
      const int previewSecond = static_cast<int>(seconds > 3600 ? seconds - 3600 : 0);
      g_bPreviewMarked = false;
      const auto previewing = std::chrono::steady_clock::now();
      const bool previewed = RHEOGetWaveformSignal(previewSecond, 10, KeepPreview);
      printf("%s preview of 10 s from second %d: %s in %.1f ms, resident set %.0f MB, V6 %.3f mV "
             "(the record holds %.3f mV there)\n", pass, previewSecond,
             previewed ? "given" : "refused", Seconds(previewing) * 1e3, ResidentBytes() / 1e6,
             g_fPreviewMark, SecondMark(previewSecond) / kGain);
    }

    if (loaded && connected) {
      // The last five seconds, looping: the output crosses the record's end and goes on at the
      // start position; stopped after eight seconds.
      const int from = static_cast<int>(seconds - 5);
      g_nPlayed = 0;
      g_bEnded = false;
      const uint64_t playedBefore = simulator.SamplesPlayed();
      const uint64_t underrunsBefore = simulator.Underruns();
      RHEOEnableLoop(true);
      const auto playing = std::chrono::steady_clock::now();
      const bool started = RHEOOutputWaveform(from, CountPlayed, nullptr);
      double mostResident = 0;
      while (started && !g_bEnded && Seconds(playing) < 8) {
        mostResident = std::max(mostResident, ResidentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      RHEOStopOutput();
      RHEOEnableLoop(false);
      printf("%s play from second %d, looping: %s, resident set at most %.0f MB while playing, "
             "%ld lead values reported in %.1f s, the first at record time %.3f s with V6 %.3f mV "
             "(the record holds %.3f mV there); simulator: %llu samples played, %llu underruns, "
             "request-to-packet latency %s\n",
             pass, from, started ? "started" : "refused", mostResident / 1e6, g_nPlayed.load(),
             Seconds(playing), g_fFirstRecordTime.load(), g_fFirstPlayedMark.load(),
             SecondMark(from) / kGain,
             static_cast<unsigned long long>(simulator.SamplesPlayed() - playedBefore),
             static_cast<unsigned long long>(simulator.Underruns() - underrunsBefore),
             LatencyOf(simulator).c_str());
    } else if (!connected) {
      printf("play: no simulator connected\n");
    }
    RHEOFreeECGHeader(header);
    // The next pass starts from nothing loaded.
    RHEOLoadWaveformCalibrationMode(1, 1);
  }
  g_nStreamThresholdBytes = kDefaultStreamThreshold;
  RHEOFree();
  simulator.Stop();
  std::filesystem::remove_all(root, error);  // a FOLDER given is not under it
  return loadedBoth ? 0 : 1;
}
