// What the generator produces: the 119 records in index order and the 14 noise tables, all held
// as whole microvolts so that what is written is exactly what was decided.
#ifndef RHEO_BUILTIN_GENERATOR_RECORDS_H
#define RHEO_BUILTIN_GENERATOR_RECORDS_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tablegen {

constexpr int kLeads = 8;  // I, II, V1..V6, stored lead after lead

struct Record {
  std::string name;
  int samples = 0;                  // per lead, one cycle at 1000 samples/s
  std::vector<int32_t> microvolts;  // kLeads * samples
};

// Millivolts to the nearest whole microvolt: every stored value is a multiple of 0.001 mV.
inline int32_t ToMicrovolts(double millivolts) {
  return static_cast<int32_t>(std::llround(millivolts * 1000.0));
}

// Records of one family, in index order (CtsSignals.cpp, CseBeats.cpp).
std::vector<Record> MakeAneRecords();
std::vector<Record> MakeCalRecords();
std::vector<Record> MakeCseRecords();

// The 14 noise tables in CTSCSE_Noise order, each one 10-second cycle (NoiseTables.cpp).
std::vector<std::vector<int32_t>> MakeNoiseTables();

}  // namespace tablegen

#endif  // RHEO_BUILTIN_GENERATOR_RECORDS_H
