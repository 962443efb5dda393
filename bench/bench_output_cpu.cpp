// CPU time and wake-ups of the library's threads per second of output: a 1000 samples/s sine, or
// a WFDB record (looping), played on the virtual simulator (in this process) for a number of
// seconds. The library's threads are told apart by their names; the simulator's own thread is
// not counted.
//
//   bench_output_cpu [SECONDS [RECORD.hea]]   default 10 s of the sine
//
// Wake-ups are voluntary context switches. Also prints what the simulator saw: underruns and
// request-to-packet latency. Asserts nothing.
#include <dirent.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "BenchSimulator.h"

namespace {

struct ThreadUse {
  double cpuMs = 0;   // run time
  long wakeups = 0;   // voluntary context switches: each is a sleep the thread woke from
};

// The use of this process's threads whose name starts with "rheo-", summed by name.
std::map<std::string, ThreadUse> LibraryThreadUse() {
  std::map<std::string, ThreadUse> use;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("rheo-", 0) != 0) continue;
    std::ifstream statFile(task + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    ThreadUse& sum = use[name];
    // The scheduler's run time is exact where the kernel shows it; clock ticks (10 ms apiece)
    // are only a sample of who ran when the tick came.
    double runMs = -1;
    std::ifstream sched(task + "/sched");
    for (std::string line; runMs < 0 && std::getline(sched, line);)
      if (line.rfind("se.sum_exec_runtime", 0) == 0) runMs = std::atof(line.c_str() + line.find(':') + 1);
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    sum.cpuMs += runMs >= 0 ? runMs : 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sum.wakeups += std::atol(line.c_str() + line.find(':') + 1);
  }
  closedir(tasks);
  return use;
}

volatile double benchmark_sink = 0;
std::atomic<long> g_nRecords{0};

// Stands for a host's callback: the dispatcher's work is part of the output.
void CountRecord(double, double, double* values, bool) {
  benchmark_sink = values[0];
  g_nRecords.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  devsim::VirtualSimulator simulator(BenchSimulatorOptions(root));
  if (!simulator.Start() || !RHEOConnect(0, 5000)) {
    fprintf(stderr, "bench_output_cpu: no simulator connected\n");
    return 1;
  }
  const char* record = argc > 2 ? argv[2] : nullptr;
  ECG_HEADER* header = record != nullptr ? RHEOLoadMITHeader(record) : nullptr;
  const bool loaded = record != nullptr
                          ? header != nullptr && RHEOLoadMITDatabase(header)
                          : RHEOLoadWaveform(WAVEFORM_SINE, 1, 2);
  if (!loaded) {
    fprintf(stderr, "bench_output_cpu: cannot load %s\n", record != nullptr ? record : "the sine");
    return 1;
  }
  RHEOEnableLoop(true);
  const std::map<std::string, ThreadUse> before = LibraryThreadUse();
  const auto start = std::chrono::steady_clock::now();
  if (!RHEOOutputWaveform(0, CountRecord, nullptr)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::map<std::string, ThreadUse> after = LibraryThreadUse();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RHEOStopOutput();
  RHEOFree();
  simulator.Stop();

  double cpuMs = 0;
  long wakeups = 0;
  if (header != nullptr) {
    printf("output: %.1f s of %s (%ld signals at %ld samples/s), looping\n", elapsed, record,
           long{header->NumberOfSignals}, long{header->SamplingFrequency});
  } else {
    printf("output: %.1f s of a 1 Hz sine at 1000 samples/s\n", elapsed);
  }
  RHEOFreeECGHeader(header);
  printf("%-14s %10s %12s\n", "thread", "CPU ms", "wake-ups/s");
  for (const auto& [name, use] : after) {
    const auto earlier = before.find(name);
    const ThreadUse base = earlier != before.end() ? earlier->second : ThreadUse{};
    const double ms = use.cpuMs - base.cpuMs;
    const long woke = use.wakeups - base.wakeups;
    cpuMs += ms;
    wakeups += woke;
    printf("%-14s %10.2f %12.1f\n", name.c_str(), ms, static_cast<double>(woke) / elapsed);
  }
  printf("library threads: %.1f ms CPU in all, %.2f ms CPU per second of output (%.2f %% of a core), "
         "%.1f wake-ups per second\n",
         cpuMs, cpuMs / elapsed, cpuMs / elapsed / 10.0, static_cast<double>(wakeups) / elapsed);
  printf("host callback: %ld records\n", g_nRecords.load());
  printf("simulator: %llu samples played, %llu underruns, summary %s\n",
         static_cast<unsigned long long>(simulator.SamplesPlayed()),
         static_cast<unsigned long long>(simulator.Underruns()), simulator.SummaryJson().c_str());
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
