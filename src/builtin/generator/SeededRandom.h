// The generator's only source of variety: a 64-bit mixing sequence (splitmix64) from a fixed
// seed. Integer arithmetic only, so every platform draws the same numbers; the standard library's
// distributions are not used because their algorithms differ between implementations.
#ifndef RHEO_BUILTIN_GENERATOR_SEEDED_RANDOM_H
#define RHEO_BUILTIN_GENERATOR_SEEDED_RANDOM_H

#include <cstdint>

namespace tablegen {

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : m_state(seed) {}

  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 bits.
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [low, high).
  double Between(double low, double high) { return low + (high - low) * Unit(); }

 private:
  uint64_t m_state;
};

}  // namespace tablegen

#endif  // RHEO_BUILTIN_GENERATOR_SEEDED_RANDOM_H
