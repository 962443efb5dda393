// How long the ends of an output take, on the virtual simulator in this process:
//   stop     RHEOStopOutput during a sine (the device asks for data every packet's time)
//   end      a one-second record played to its end: from the host's final lead record to the
//            device's stop command, and the device's clock ticks after its last packet ran out
//   restart  RHEOOutputWaveform called from the final lead record's notice: how long the call
//            takes, and how long until the device has the new start command
// for a device that repeats an unanswered request after 2 s and for one that asks once.
//
//   bench_output_end [ROUNDS]   default 5 rounds of each
//
// Prints medians and maxima in milliseconds. Asserts nothing.
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using devsim::MessageKind;

std::mutex g_mutex;
std::condition_variable g_lastCame;
bool g_last = false;
Clock::time_point g_lastAt;

void OnLeads(double, double, double*, bool last) {
  if (!last) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last = true;
  g_lastAt = Clock::now();
  g_lastCame.notify_all();
}

Clock::time_point WaitForLast() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_lastCame.wait(lock, [] { return g_last; });
  g_last = false;
  return g_lastAt;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Polls a count of the simulator: the time it first reached n.
Clock::time_point WhenCount(const devsim::VirtualSimulator& simulator, MessageKind kind, uint64_t n) {
  while (simulator.Count(kind) < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return Clock::now();
}

void Print(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  printf("  %-44s median %8.1f  max %8.1f\n", what, values[values.size() / 2], values.back());
}

void Measure(int repeatMs, int rounds, const std::filesystem::path& root) {
  devsim::Options options = BenchSimulatorOptions(root);
  options.requestRepeatMs = repeatMs;
  devsim::VirtualSimulator simulator(options);
  if (!simulator.Start() || !RHEOConnect(0, 5000)) {
    fprintf(stderr, "bench_output_end: no simulator connected\n");
    std::exit(1);
  }
  printf("device %s\n", repeatMs > 0 ? "repeating its request after 2 s" : "asking once");
  std::vector<double> stop, end, afterEnd, restartCall, restartStart;
  for (int round = 0; round < rounds; ++round) {
    RHEOLoadWaveform(WAVEFORM_SINE, 1, 1);
    const uint64_t stopsBefore = simulator.Count(MessageKind::Stop);
    RHEOOutputWaveform(0, nullptr, nullptr);
    simulator.WaitForSamplesPlayed(simulator.SamplesPlayed() + 600, std::chrono::seconds(5));
    const auto before = Clock::now();
    RHEOStopOutput();
    stop.push_back(Ms(Clock::now() - before));
    WhenCount(simulator, MessageKind::Stop, stopsBefore + 2);  // the stop and the one at the end

    LoadWaveformFixedVoltage(1.0);
    const uint64_t stops = stopsBefore + 2;
    const uint64_t dry = simulator.Underruns() + simulator.AfterEnd();
    RHEOOutputWaveform(0, OnLeads, nullptr);
    const auto last = WaitForLast();
    end.push_back(Ms(WhenCount(simulator, MessageKind::Stop, stops + 1) - last));
    WhenCount(simulator, MessageKind::Stop, stops + 2);
    afterEnd.push_back(static_cast<double>(simulator.Underruns() + simulator.AfterEnd() - dry));

    const uint64_t starts = simulator.Count(MessageKind::Start);
    RHEOOutputWaveform(0, OnLeads, nullptr);
    const auto startedLast = WaitForLast();
    // Watched meanwhile: the call itself waits a little after the start has gone out.
    auto started = std::async(std::launch::async,
                              [&] { return WhenCount(simulator, MessageKind::Start, starts + 2); });
    const auto call = Clock::now();
    RHEOOutputWaveform(0, nullptr, nullptr);
    restartCall.push_back(Ms(Clock::now() - call));
    restartStart.push_back(Ms(started.get() - startedLast));
    RHEOStopOutput();
    WhenCount(simulator, MessageKind::Stop, stops + 6);
  }
  Print("RHEOStopOutput during a sine", stop);
  Print("final lead record to the device's stop", end);
  Print("clock ticks after the last packet (1 ms each)", afterEnd);
  Print("RHEOOutputWaveform after the final record", restartCall);
  Print("final record to the device's next start", restartStart);
  RHEOFree();
  simulator.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/rheo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  Measure(2000, rounds, root);
  Measure(0, rounds, root);
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
