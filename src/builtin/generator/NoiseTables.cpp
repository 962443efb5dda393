// The noise tables: mains interference, baseline wander and band-limited high-frequency noise,
// each one 10-second cycle at 1000 samples/s. Every component has a whole number of cycles in
// the ten seconds, so a table repeats without a jump.
#include <cmath>
#include <cstdint>
#include <vector>

#include "ExactMath.h"
#include "Records.h"
#include "SeededRandom.h"

namespace tablegen {
namespace {

constexpr int kSamples = 10000;      // 10 s
constexpr double kMainsPeak = 25.0;  // microvolts
constexpr double kWanderPeak = 499.0;
constexpr double kHighFrequencyRms = 5.0;
constexpr int kHighFrequencyLevels = 10;  // 5, 10, ... 50 microvolts RMS
constexpr uint64_t kSeed = 0x4E4F4953u;

using Table = std::vector<int32_t>;

int32_t Round(double microvolts) { return static_cast<int32_t>(std::llround(microvolts)); }

// sin(2 pi k / kSamples) for k = 0..kSamples-1: a component of c cycles per table is read at
// index (c * i) mod kSamples, exactly.
std::vector<double> SineTable() {
  std::vector<double> sine(kSamples);
  for (int k = 0; k < kSamples; ++k) sine[k] = SinTurns(static_cast<double>(k) / kSamples);
  return sine;
}

double Component(const std::vector<double>& sine, int64_t cycles, int i, double cosPhase,
                 double sinPhase) {
  const int64_t k = cycles * i % kSamples;
  const double c = sine[(k + kSamples / 4) % kSamples];  // cos = sin a quarter turn on
  return sine[k] * cosPhase + c * sinPhase;              // sin(angle + phase)
}

Table Mains(const std::vector<double>& sine, int hertz) {
  Table table(kSamples);
  for (int i = 0; i < kSamples; ++i)
    table[i] = Round(kMainsPeak * Component(sine, hertz * 10, i, 1.0, 0.0));
  return table;
}

// Mostly 0.3 Hz, with 0.1 and 0.5 Hz. Odd multiples of 0.1 Hz only: the second five seconds are
// the first ones negated, so the wander peaks at +499 and at -499.
Table Wander(const std::vector<double>& sine, SeededRandom& random) {
  const struct {
    int cycles;
    double weight;
  } components[] = {{3, 1.0}, {1, 0.35}, {5, 0.2}};
  double phase[3][2];
  for (auto& p : phase) {
    const double turns = random.Unit();
    p[0] = CosTurns(turns);
    p[1] = SinTurns(turns);
  }
  std::vector<double> half(kSamples / 2);
  double peak = 0.0;
  for (int i = 0; i < kSamples / 2; ++i) {
    double v = 0.0;
    for (int c = 0; c < 3; ++c)
      v +=
          components[c].weight * Component(sine, components[c].cycles, i, phase[c][0], phase[c][1]);
    half[i] = v;
    peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  }
  Table table(kSamples);
  for (int i = 0; i < kSamples / 2; ++i) {
    table[i] = Round(half[i] * kWanderPeak / peak);
    table[i + kSamples / 2] = -table[i];
  }
  return table;
}

// Equal-amplitude components with random phases at every 0.1 Hz from 20 to 150 Hz, scaled to
// exactly 5 microvolts RMS before rounding.
std::vector<double> HighFrequency(const std::vector<double>& sine, SeededRandom& random) {
  constexpr int kLowest = 200, kHighest = 1500;  // cycles per table
  std::vector<double> noise(kSamples, 0.0);
  for (int cycles = kLowest; cycles <= kHighest; ++cycles) {
    const double turns = random.Unit();
    const double cosPhase = CosTurns(turns), sinPhase = SinTurns(turns);
    for (int i = 0; i < kSamples; ++i) noise[i] += Component(sine, cycles, i, cosPhase, sinPhase);
  }
  double sum = 0.0;
  for (double v : noise) sum += v * v;
  const double scale = kHighFrequencyRms / std::sqrt(sum / kSamples);
  for (double& v : noise) v *= scale;
  return noise;
}

}  // namespace

std::vector<std::vector<int32_t>> MakeNoiseTables() {
  const std::vector<double> sine = SineTable();
  SeededRandom random(kSeed);
  std::vector<Table> tables;
  tables.push_back(Mains(sine, 50));
  tables.push_back(Mains(sine, 60));
  tables.push_back(Wander(sine, random));
  tables.push_back({});  // wander plus the 15-microvolt noise, filled in below
  const std::vector<double> noise = HighFrequency(sine, random);
  for (int level = 1; level <= kHighFrequencyLevels; ++level) {
    Table table(kSamples);
    for (int i = 0; i < kSamples; ++i) table[i] = Round(level * noise[i]);
    tables.push_back(std::move(table));
  }
  Table& combined = tables[3];
  combined.resize(kSamples);
  for (int i = 0; i < kSamples; ++i) combined[i] = tables[2][i] + tables[6][i];
  return tables;
}

}  // namespace tablegen
