// The built-in tables as compiled into the library: their organisation (names, order, sample
// counts), the rules every stored value keeps, and the documented make-up of each family and of
// the noise tables.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "builtin/CTSCSE.h"

namespace {

const char* const kNames[kCTSCSERecords] = {
    "ANE20000", "ANE20001", "ANE20002", "CAL05000", "CAL10000", "CAL15000", "CAL20000", "CAL20002",
    "CAL20100", "CAL20110", "CAL20160", "CAL20200", "CAL20210", "CAL20260", "CAL20500", "CAL20502",
    "CAL30000", "CAL40000", "CAL50000", "MA1_001",  "MA1_002",  "MA1_003",  "MA1_004",  "MA1_005",
    "MA1_007",  "MA1_008",  "MA1_009",  "MA1_011",  "MA1_012",  "MA1_013",  "MA1_014",  "MA1_015",
    "MA1_016",  "MA1_017",  "MA1_019",  "MA1_021",  "MA1_022",  "MA1_024",  "MA1_025",  "MA1_026",
    "MA1_027",  "MA1_028",  "MA1_029",  "MA1_030",  "MA1_031",  "MA1_032",  "MA1_033",  "MA1_034",
    "MA1_035",  "MA1_036",  "MA1_037",  "MA1_038",  "MA1_039",  "MA1_040",  "MA1_041",  "MA1_042",
    "MA1_043",  "MA1_044",  "MA1_046",  "MA1_047",  "MA1_048",  "MA1_049",  "MA1_051",  "MA1_053",
    "MA1_055",  "MA1_058",  "MA1_059",  "MA1_060",  "MA1_061",  "MA1_062",  "MA1_063",  "MA1_064",
    "MA1_065",  "MA1_066",  "MA1_068",  "MA1_069",  "MA1_071",  "MA1_072",  "MA1_073",  "MA1_074",
    "MA1_075",  "MA1_076",  "MA1_077",  "MA1_078",  "MA1_079",  "MA1_080",  "MA1_081",  "MA1_082",
    "MA1_083",  "MA1_084",  "MA1_085",  "MA1_086",  "MA1_087",  "MA1_088",  "MA1_090",  "MA1_091",
    "MA1_095",  "MA1_096",  "MA1_097",  "MA1_098",  "MA1_099",  "MA1_101",  "MA1_102",  "MA1_103",
    "MA1_104",  "MA1_105",  "MA1_106",  "MA1_107",  "MA1_108",  "MA1_110",  "MA1_112",  "MA1_113",
    "MA1_114",  "MA1_115",  "MA1_116",  "MA1_118",  "MA1_123",  "MA1_124",  "MA1_125"};

constexpr int kFirstCal = CAL05000, kLastCal = CAL50000;
constexpr int kFirstCse = MA1_001;

int Samples(int record) { return g_Database_CTSCSE_SampleCount[record]; }

std::vector<double> Lead(int record, int lead) {
  const double* first = g_Database_CTSCSE[record] + static_cast<size_t>(lead) * Samples(record);
  return std::vector<double>(first, first + Samples(record));
}

bool IsBeat(int record) { return record < kFirstCal || record >= kFirstCse; }

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

const int32_t* Noise(int table) { return g_Database_CTSCSE_Noise[table]; }

double Rms(const int32_t* table) {
  double sum = 0.0;
  for (int i = 0; i < kCTSCSENoiseSamples; ++i) sum += static_cast<double>(table[i]) * table[i];
  return std::sqrt(sum / kCTSCSENoiseSamples);
}

// Magnitude of the component of `cycles` periods per table (cycles / 10 Hz).
double Component(const int32_t* table, int cycles) {
  double re = 0.0, im = 0.0;
  for (int i = 0; i < kCTSCSENoiseSamples; ++i) {
    const double angle = 2.0 * std::numbers::pi * cycles * i / kCTSCSENoiseSamples;
    re += table[i] * std::cos(angle);
    im += table[i] * std::sin(angle);
  }
  return std::hypot(re, im) * 2.0 / kCTSCSENoiseSamples;
}

TEST(BuiltinRecords, NamesInIndexOrder) {
  for (int r = 0; r < kCTSCSERecords; ++r) EXPECT_STREQ(g_Database_CTSCSE_Name[r], kNames[r]) << r;
}

TEST(BuiltinRecords, SampleCounts) {
  const struct {
    int record, samples;
  } fixed[] = {{ANE20000, 1000}, {ANE20001, 1500}, {ANE20002, 500}, {CAL20002, 500},
               {CAL20502, 500},  {MA1_001, 940},   {MA1_002, 532},  {MA1_015, 1592},
               {MA1_090, 1000},  {MA1_115, 520},   {MA1_125, 800}};
  for (const auto& entry : fixed)
    EXPECT_EQ(Samples(entry.record), entry.samples) << kNames[entry.record];
  for (int r = kFirstCal; r <= kLastCal; ++r)
    if (r != CAL20002 && r != CAL20502) {
      EXPECT_EQ(Samples(r), 1000) << kNames[r];
    }
  for (int r = kFirstCse; r < kCTSCSERecords; ++r) {
    EXPECT_GE(Samples(r), 520) << kNames[r];
    EXPECT_LE(Samples(r), 1592) << kNames[r];
  }
}

// Whole microvolts within +-5 mV, in every one of the 8 x n values.
TEST(BuiltinRecords, EveryValueIsAWholeMicrovoltWithinFiveMillivolts) {
  for (int r = 0; r < kCTSCSERecords; ++r) {
    const double* values = g_Database_CTSCSE[r];
    for (int k = 0; k < kCTSCSELeads * Samples(r); ++k) {
      const double microvolts = values[k] * 1000.0;
      ASSERT_LE(std::fabs(values[k]), 5.0) << kNames[r] << " value " << k;
      ASSERT_NEAR(microvolts, std::round(microvolts), 1e-6) << kNames[r] << " value " << k;
    }
  }
}

// Played in a loop, the last sample leads into the first one with no step and no kink: the jump
// across the wrap and the change of slope there are those of a smooth signal.
TEST(BuiltinRecords, EveryCycleJoinsSmoothlyEndToStart) {
  for (int r = 0; r < kCTSCSERecords; ++r) {
    for (int lead = 0; lead < kCTSCSELeads; ++lead) {
      const std::vector<double> x = Lead(r, lead);
      const size_t n = x.size();
      const double before = x[n - 1] - x[n - 2], across = x[0] - x[n - 1], after = x[1] - x[0];
      EXPECT_LE(std::fabs(across), 0.01) << kNames[r] << " lead " << lead;
      EXPECT_LE(std::fabs(across - before), 0.005) << kNames[r] << " lead " << lead;
      EXPECT_LE(std::fabs(after - across), 0.005) << kNames[r] << " lead " << lead;
    }
  }
}

// CALaabcd: the same signal on all eight leads, peak aa tenths of a mV, d the rate variant; no
// two calibration records alike.
TEST(BuiltinRecords, CalibrationRecordsSayWhatTheyHold) {
  for (int r = kFirstCal; r <= kLastCal; ++r) {
    const std::string name = kNames[r];
    const double peak = std::stoi(name.substr(3, 2)) / 10.0;
    EXPECT_EQ(Samples(r), name[7] == '2' ? 500 : 1000) << name;
    const std::vector<double> leadI = Lead(r, 0);
    for (int lead = 1; lead < kCTSCSELeads; ++lead)
      EXPECT_TRUE(Lead(r, lead) == leadI) << name << " lead " << lead;
    EXPECT_DOUBLE_EQ(*std::max_element(leadI.begin(), leadI.end()), peak) << name;
    EXPECT_GE(*std::min_element(leadI.begin(), leadI.end()), -peak) << name;
    for (int other = kFirstCal; other < r; ++other)
      EXPECT_TRUE(Lead(other, 0) != leadI) << kNames[other] << " and " << name;
  }
}

double Determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// RMS of what remains of y after its least-squares fit by the three basis signals.
double ResidualAfterFit(const std::array<const std::vector<double>*, 3>& basis,
                        const std::vector<double>& y) {
  double gram[3][3] = {}, rhs[3] = {};
  for (size_t i = 0; i < y.size(); ++i)
    for (int a = 0; a < 3; ++a) {
      rhs[a] += (*basis[a])[i] * y[i];
      for (int b = 0; b < 3; ++b) gram[a][b] += (*basis[a])[i] * (*basis[b])[i];
    }
  const double det = Determinant(gram);
  double c[3];
  for (int k = 0; k < 3; ++k) {  // Cramer's rule
    double m[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[a][b] = b == k ? rhs[a] : gram[a][b];
    c[k] = Determinant(m) / det;
  }
  double sum = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    const double e = y[i] - c[0] * (*basis[0])[i] - c[1] * (*basis[1])[i] - c[2] * (*basis[2])[i];
    sum += e * e;
  }
  return std::sqrt(sum / y.size());
}

// The beats are one heart vector seen from eight leads: each lead is, to the rounding of its
// values, a fixed mix of I, II and V2, and no two leads are alike.
TEST(BuiltinRecords, BeatLeadsAreProjectionsOfOneHeartVector) {
  for (int r = 0; r < kCTSCSERecords; ++r) {
    if (!IsBeat(r)) continue;
    std::array<std::vector<double>, kCTSCSELeads> leads;
    for (int lead = 0; lead < kCTSCSELeads; ++lead) leads[lead] = Lead(r, lead);
    for (int lead = 0; lead < kCTSCSELeads; ++lead) {
      EXPECT_LE(ResidualAfterFit({&leads[0], &leads[1], &leads[3]}, leads[lead]), 0.002)
          << kNames[r] << " lead " << lead;
      for (int other = 0; other < lead; ++other)
        EXPECT_GT(LargestDifference(leads[other], leads[lead]), 0.02)
            << kNames[r] << " leads " << other << " and " << lead;
    }
  }
}

TEST(BuiltinRecords, CseBeatsAreDistinct) {
  for (int a = kFirstCse; a < kCTSCSERecords; ++a)
    for (int b = kFirstCse; b < a; ++b) {
      double largest = 0.0;
      for (int lead = 0; lead < kCTSCSELeads; ++lead)
        largest = std::max(largest, LargestDifference(Lead(a, lead), Lead(b, lead)));
      EXPECT_GT(largest, 0.1) << kNames[a] << " and " << kNames[b];
    }
}

TEST(BuiltinNoise, MainsTablesAre25MicrovoltSines) {
  for (const auto& [table, hertz] :
       {std::pair{CTSCSE_Noise_50HZ, 50}, std::pair{CTSCSE_Noise_60HZ, 60}}) {
    for (int i = 0; i < kCTSCSENoiseSamples; ++i)
      ASSERT_NEAR(Noise(table)[i], 25.0 * std::sin(2.0 * std::numbers::pi * hertz * i / 1000.0),
                  0.5001)
          << hertz << " Hz, sample " << i;
    EXPECT_EQ(*std::max_element(Noise(table), Noise(table) + kCTSCSENoiseSamples), 25);
    EXPECT_EQ(*std::min_element(Noise(table), Noise(table) + kCTSCSENoiseSamples), -25);
  }
}

TEST(BuiltinNoise, BaselineWanderPeaksAt499MicrovoltsAndMostlyAt0Point3Hertz) {
  const int32_t* wander = Noise(CTSCSE_Noise_BL);
  EXPECT_EQ(*std::max_element(wander, wander + kCTSCSENoiseSamples), 499);
  EXPECT_EQ(*std::min_element(wander, wander + kCTSCSENoiseSamples), -499);
  const double main = Component(wander, 3);
  for (int cycles = 1; cycles <= 20; ++cycles)
    if (cycles != 3) {
      EXPECT_LT(Component(wander, cycles), main) << cycles / 10.0 << " Hz";
    }
}

// Table 4 is about 5 uV RMS with nothing below 15 Hz; tables 5..13 are it times 2..10, rounded.
TEST(BuiltinNoise, HighFrequencyLevelsAreRoundedMultiplesOfTheFirst) {
  const int32_t* base = Noise(CTSCSE_Noise_HF_05);
  EXPECT_NEAR(Rms(base), 5.0, 0.25);
  // In its band (20 to 150 Hz) each 0.1 Hz component is about 0.2 uV; below 15 Hz only rounding
  // is left.
  for (int cycles = 0; cycles < 150; ++cycles)
    EXPECT_LT(Component(base, cycles), 0.05) << cycles / 10.0 << " Hz";
  for (int level = 2; level <= 10; ++level) {
    const int32_t* table = Noise(CTSCSE_Noise_HF_05 + level - 1);
    EXPECT_NEAR(Rms(table), 5.0 * level, 0.25 * level) << "level " << level;
    for (int i = 0; i < kCTSCSENoiseSamples; ++i)
      ASSERT_LE(std::abs(table[i] - level * base[i]), (level + 1) / 2.0)
          << "level " << level << " sample " << i;
  }
}

TEST(BuiltinNoise, WanderWithNoiseIsTheSumOfTablesTwoAndSix) {
  for (int i = 0; i < kCTSCSENoiseSamples; ++i)
    ASSERT_EQ(Noise(CTSCSE_Noise_BL_HF)[i],
              Noise(CTSCSE_Noise_BL)[i] + Noise(CTSCSE_Noise_HF_15)[i])
        << i;
}

// Repeated every ten seconds, no table steps at the wrap by more than it steps anywhere inside.
TEST(BuiltinNoise, EveryTableRepeatsWithoutAJump) {
  for (int t = 0; t < kCTSCSENoiseTables; ++t) {
    const int32_t* table = Noise(t);
    int largest = 0;
    for (int i = 1; i < kCTSCSENoiseSamples; ++i)
      largest = std::max(largest, std::abs(table[i] - table[i - 1]));
    EXPECT_LE(std::abs(table[0] - table[kCTSCSENoiseSamples - 1]), largest) << "table " << t;
  }
}

}  // namespace
