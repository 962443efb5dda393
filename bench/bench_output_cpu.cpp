// CPU time that the library's threads spend per second of output: a sine played on the virtual
// simulator (in this process) for a number of seconds (argument, default 10). The library's
// threads are told apart by their names; the simulator's own thread is not counted. Also prints
// what the simulator saw: underruns and request-to-packet latency. Asserts nothing.
#include <dirent.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "VirtualSimulator.h"

namespace {

// User + system clock ticks of this process's threads whose name starts with "rheo-".
long LibraryThreadTicks() {
  long ticks = 0;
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
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    ticks += utime + stime;
  }
  closedir(tasks);
  return ticks;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  std::filesystem::create_directory(root / "dev");
  std::filesystem::create_directory(root / "lock");
  setenv("RHEO_DEV_DIR", (root / "dev").c_str(), 1);
  setenv("RHEO_LOCK_DIR", (root / "lock").c_str(), 1);
  setenv("RHEO_DAC_DIR", root.c_str(), 1);

  devsim::Options options;
  options.dir = root / "dev";
  devsim::VirtualSimulator simulator(options);
  if (!simulator.Start() || !RHEOConnect(0, 5000) || !RHEOLoadWaveform(WAVEFORM_SINE, 1, 2)) {
    fprintf(stderr, "bench_output_cpu: no simulator connected\n");
    return 1;
  }
  const long before = LibraryThreadTicks();
  const auto start = std::chrono::steady_clock::now();
  if (!RHEOOutputWaveform(0, nullptr, nullptr)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = LibraryThreadTicks();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RHEOStopOutput();
  RHEOFree();
  simulator.Stop();

  const double cpuMs = 1000.0 * (after - before) / sysconf(_SC_CLK_TCK);
  printf("output: %.1f s of a 1 Hz sine at 1000 samples/s\n", elapsed);
  printf("library threads: %.1f ms CPU in all, %.2f ms CPU per second of output (%.2f %% of a core)\n",
         cpuMs, cpuMs / elapsed, cpuMs / elapsed / 10.0);
  printf("simulator: %llu samples played, %llu underruns, summary %s\n",
         static_cast<unsigned long long>(simulator.SamplesPlayed()),
         static_cast<unsigned long long>(simulator.Underruns()), simulator.SummaryJson().c_str());
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
