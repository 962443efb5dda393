// EDF to WFDB conversion of a one-hour, eight-signal, 500 Hz EDF file (one-second data records,
// about 29 MB), each run a process of its own, against the yardstick of copying the file's bytes
// once in a process of its own (read and write in 64 KiB pieces, as cat would). Both write over
// the output of the run before, so both pay what the file system does on a replace. Each is timed
// with the input in the page cache (warm) and evicted from it (cold); before every run the outputs
// are written back, so that no run pays for the writeback of the one before. Asserts nothing.
//
//   bench_edf2mit [REPEATS]           medians of REPEATS runs (default 5) of each
//   bench_edf2mit --convert IN DIR    one conversion (the timed process)
//   bench_edf2mit --copy IN OUT       one copy (the timed process)
#include <fcntl.h>
#include <rheo/wfdb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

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

// Cuts the text or pads it with blanks to exactly width characters, since EDF header fields are
// found by position alone: Field("1", 8) gives the digit and seven blanks.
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
  written = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && written;
  return std::fclose(file) == 0 && written;
}

int Copy(const char* from, const char* to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) return 1;
  std::vector<char> piece(1 << 16);
  for (ssize_t got; (got = read(in, piece.data(), piece.size())) != 0;) {
    if (got < 0 || write(out, piece.data(), static_cast<size_t>(got)) != got) return 1;
  }
  close(in);
  return close(out) == 0 ? 0 : 1;
}

// Writes back what the file still has to write, and with evict drops its pages from the cache,
// or with !evict reads it through so that it is all there.
void SetCacheState(const std::string& path, bool evict) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fdatasync(fd);
  if (evict) {
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  } else {
    std::vector<char> piece(1 << 16);
    while (read(fd, piece.data(), piece.size()) > 0) {
    }
  }
  close(fd);
}

// Milliseconds that the process of these arguments took from its start to its end; negative when
// it failed.
double TimeProcess(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0)
    return WFDBConvertEDF(argv[2], argv[3]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return Copy(argv[2], argv[3]);
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string input = dir + "/long.edf", copy = dir + "/copy.edf";
  const std::vector<std::string> outputs = {dir + "/out/long.dat", dir + "/out/long.hea", copy};
  const std::vector<std::string> convert = {self, "--convert", input, dir + "/out"};
  const std::vector<std::string> cat = {self, "--copy", input, copy};
  std::error_code error;
  int status = 1;
  // A first run of each, untimed, leaves the outputs that the timed runs replace.
  if (std::filesystem::create_directory(dir + "/out", error) && WriteEdf(input) &&
      TimeProcess(convert) >= 0 && TimeProcess(cat) >= 0) {
    status = 0;
    for (const bool cold : {false, true}) {
      std::vector<double> converted, copied;
      for (int r = 0; r < repeats && status == 0; ++r) {
        for (auto* times : {&converted, &copied}) {
          for (const std::string& output : outputs) SetCacheState(output, true);
          SetCacheState(input, cold);
          const double ms = TimeProcess(times == &converted ? convert : cat);
          if (ms < 0) status = 1;
          times->push_back(ms);
        }
      }
      if (status != 0) break;
      std::printf(
          "%s cache: conversion %.3f ms, copy %.3f ms (medians of %d runs, each a process)\n",
          cold ? "cold" : "warm", Median(converted), Median(copied), repeats);
    }
  }
  if (status != 0) std::fprintf(stderr, "bench_edf2mit: a conversion or a copy failed\n");
  std::filesystem::remove_all(dir, error);
  return status;
}
