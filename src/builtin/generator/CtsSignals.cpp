// The test and calibration family (indexes 0 to 18): three analytic beats (ANE) and sixteen
// calibration complexes (CAL) whose names say what they hold.
#include <string>

#include "ExactMath.h"
#include "HeartVector.h"
#include "Records.h"

namespace tablegen {
namespace {

// CALaabcd: aa the peak amplitude in tenths of a millivolt, b the complex, c the ST level,
// d the rate variant (0: a 1000-sample cycle, 2: a 500-sample cycle).
struct CalCode {
  double amplitude;  // mV
  char complex;      // '0' rectangle, '1' narrow triangle, '2' wide triangle, '5' biphasic
  double stLevel;    // mV: digits 1..5 raise the ST segment by 0.1 mV each, 6..9 lower it
  int samples;
};

CalCode Decode(const std::string& name) {
  const std::string digits = name.substr(3);
  const int st = digits[3] - '0';
  CalCode code;
  code.amplitude = ((digits[0] - '0') * 10 + (digits[1] - '0')) / 10.0;
  code.complex = digits[2];
  code.stLevel = st == 0 ? 0.0 : st <= 5 ? st * 0.1 : -(st - 5) * 0.1;
  code.samples = digits[4] == '2' ? 500 : 1000;
  return code;
}

constexpr int kOnset = 100;      // ms of baseline before the complex
constexpr int kStPlateau = 200;  // ms the ST level is held after the complex
constexpr int kStReturn = 100;   // ms of its half-cosine return to the baseline

int ComplexWidth(char complex) { return complex == '1' ? 40 : 100; }

// The complex at ms `i` from its onset, ending at the ST level.
double Complex(const CalCode& code, int i) {
  const double a = code.amplitude;
  const int width = ComplexWidth(code.complex);
  switch (code.complex) {
    case '1':
    case '2': {
      const int half = width / 2;
      if (i <= half) return a * i / half;
      return a - (a - code.stLevel) * (i - half) / half;
    }
    case '5': return i < width / 2 ? a : -a;
    default: return a;
  }
}

double CalValue(const CalCode& code, int i) {
  const int end = kOnset + ComplexWidth(code.complex);
  if (i < kOnset) return 0.0;
  if (i < end) return Complex(code, i - kOnset);
  if (code.stLevel == 0.0) return 0.0;
  if (i < end + kStPlateau) return code.stLevel;
  const int back = i - end - kStPlateau;
  if (back < kStReturn) return code.stLevel * 0.5 * (1.0 + CosTurns(back / (2.0 * kStReturn)));
  return 0.0;
}

const char* const kCalNames[] = {
    "CAL05000", "CAL10000", "CAL15000", "CAL20000", "CAL20002", "CAL20100", "CAL20110", "CAL20160",
    "CAL20200", "CAL20210", "CAL20260", "CAL20500", "CAL20502", "CAL30000", "CAL40000", "CAL50000"};

}  // namespace

std::vector<Record> MakeAneRecords() {
  // One normal adult beat at 60, 40 and 120 beats per minute.
  const struct {
    const char* name;
    int samples;
  } beats[] = {{"ANE20000", 1000}, {"ANE20001", 1500}, {"ANE20002", 500}};
  std::vector<Record> records;
  for (const auto& beat : beats)
    records.push_back({beat.name, beat.samples, MakeBeat(beat.samples, BeatShape{})});
  return records;
}

// The same signal on all eight stored leads, so that III is flat, aVR inverted and aVL and aVF
// half of it.
std::vector<Record> MakeCalRecords() {
  std::vector<Record> records;
  for (const char* name : kCalNames) {
    const CalCode code = Decode(name);
    Record record{name, code.samples,
                  std::vector<int32_t>(static_cast<size_t>(kLeads) * code.samples)};
    for (int i = 0; i < code.samples; ++i) {
      const int32_t v = ToMicrovolts(CalValue(code, i));
      for (int lead = 0; lead < kLeads; ++lead)
        record.microvolts[static_cast<size_t>(lead) * code.samples + i] = v;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tablegen
