// The bench a benchmark plays on: the virtual simulator in this process, with its device, lock
// and calibration folders below a folder of the benchmark's own, which the library is told to use.
#ifndef RHEO_BENCH_BENCH_SIMULATOR_H
#define RHEO_BENCH_BENCH_SIMULATOR_H

#include <cstdlib>
#include <filesystem>

#include "VirtualSimulator.h"

inline devsim::Options BenchSimulatorOptions(const std::filesystem::path& root) {
  std::filesystem::create_directory(root / "dev");
  std::filesystem::create_directory(root / "lock");
  setenv("RHEO_DEV_DIR", (root / "dev").c_str(), 1);
  setenv("RHEO_LOCK_DIR", (root / "lock").c_str(), 1);
  setenv("RHEO_DAC_DIR", root.c_str(), 1);
  devsim::Options options;
  options.dir = root / "dev";
  return options;
}

#endif  // RHEO_BENCH_BENCH_SIMULATOR_H
