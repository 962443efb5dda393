// The multilead family (indexes 19 to 118): one beat per record from the heart-vector model,
// its rate, axes, amplitudes and intervals drawn from one fixed seed in index order.
#include <map>
#include <string>

#include "HeartVector.h"
#include "Records.h"
#include "SeededRandom.h"

namespace tablegen {
namespace {

constexpr uint64_t kSeed = 0x43534531u;

const int kRecordNumbers[] = {
    1,   2,   3,   4,   5,   7,   8,   9,   11,  12,  13,  14,  15,  16,  17,  19,  21,
    22,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
    40,  41,  42,  43,  44,  46,  47,  48,  49,  51,  53,  55,  58,  59,  60,  61,  62,
    63,  64,  65,  66,  68,  69,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,
    82,  83,  84,  85,  86,  87,  88,  90,  91,  95,  96,  97,  98,  99,  101, 102, 103,
    104, 105, 106, 107, 108, 110, 112, 113, 114, 115, 116, 118, 123, 124, 125};

// Beat lengths that are fixed; MA1_115 and MA1_015 are the shortest and the longest.
const std::map<int, int> kFixedLengths = {{1, 940},   {2, 532},   {15, 1592},
                                          {90, 1000}, {115, 520}, {125, 800}};
// Every other length falls strictly between them.
constexpr double kShortestDrawn = 600, kLongestDrawn = 1160;

std::string Name(int number) {
  std::string digits = std::to_string(number);
  return "MA1_" + std::string(3 - digits.size(), '0') + digits;
}

}  // namespace

std::vector<Record> MakeCseRecords() {
  SeededRandom random(kSeed);
  std::vector<Record> records;
  for (int number : kRecordNumbers) {
    // Every record draws the same number of values, fixed length or not, so each record's
    // parameters depend only on its position.
    int length = static_cast<int>(random.Between(kShortestDrawn, kLongestDrawn) + 0.5);
    BeatShape shape;
    shape.pr = random.Between(120, 200);
    shape.qrs = random.Between(75, 115);
    shape.qtc = random.Between(380, 450);
    shape.pDuration = random.Between(80, 115);
    shape.axis = random.Between(-30, 100);
    shape.tilt = random.Between(5, 40);
    shape.pAxis = random.Between(30, 75);
    shape.tAxisOffset = random.Between(-35, 35);
    shape.r = random.Between(0.8, 2.4);
    shape.q = random.Between(0.0, 0.35);
    shape.s = random.Between(0.1, 0.7);
    shape.p = random.Between(0.06, 0.2);
    shape.t = random.Between(0.12, 0.5);
    if (const auto fixed = kFixedLengths.find(number); fixed != kFixedLengths.end())
      length = fixed->second;
    records.push_back({Name(number), length, MakeBeat(length, shape)});
  }
  return records;
}

}  // namespace tablegen
