// Building one full data packet (frames, DAC conversion, bit planes) for a 12-bit and a 16-bit
// device, from a stored record and from a generated sine.
#include <benchmark/benchmark.h>
#include <rheo/rheo.h>

#include <cmath>

#include "device/DeviceProtocol.h"
#include "playback/Generators.h"
#include "playback/Packet.h"
#include "playback/WaveformState.h"

namespace {

// Times BuildPacket alone, without sending anything. BuildPackets sets the library's playback
// globals, which all four benchmarks share: first the DAC width, then the source, a stored record
// of eight leads or a generated sine. LoadRecord sets the sample count before it has the buffers
// allocated, as it then fills each lead to that count.
void LoadRecord() {
  g_WaveformType = WT_CSE;
  g_nSampleRate = 1000;
  g_nSampleCount = 100000;
  ReallocateECGDataBuffer(8);
  for (int j = 0; j < 8; ++j)
    for (uint64_t i = 0; i < g_nSampleCount; ++i) g_pECGData[j][i] = std::sin(i * 0.01 + j);
  g_bPlayLoop = 1;
}

void BuildPackets(benchmark::State& state, int dacBit, bool generated) {
  g_nDACBit = dacBit;
  if (generated) LoadWaveform(WAVEFORM_SINE, 1.0, 2.0);
  else LoadRecord();
  // Rewinds after loading, so that a run does not start where the previous benchmark stopped.
  g_nSampleCurrent = 0;
  unsigned char sequence = 0;
  int playing = 1;
  for (auto _ : state) {
    BuildPacket(sequence, playing);
    benchmark::DoNotOptimize(g_nSendPacket);
  }
  // Lets the time per packet be turned into a time per sample.
  state.counters["samples/packet"] = SamplesPerPacket();
}

void BM_Packet12BitRecord(benchmark::State& state) { BuildPackets(state, 0, false); }
void BM_Packet16BitRecord(benchmark::State& state) { BuildPackets(state, 1, false); }
void BM_Packet12BitSine(benchmark::State& state) { BuildPackets(state, 0, true); }
void BM_Packet16BitSine(benchmark::State& state) { BuildPackets(state, 1, true); }

}  // namespace

BENCHMARK(BM_Packet12BitRecord);
BENCHMARK(BM_Packet16BitRecord);
BENCHMARK(BM_Packet12BitSine);
BENCHMARK(BM_Packet16BitSine);
BENCHMARK_MAIN();
