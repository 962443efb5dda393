// Tests of the signal amplitude measurement: window RMS on records without annotations (trimmed
// mean of the windows measured, the 300-window limit, incomplete windows, deviations cut toward
// zero, truncation to five decimals), peak-to-peak around annotated beats (measured codes, window
// edges, the beat whose window starts before the record), the real record 100s, and records that
// cannot be measured, a record at a path too long for the directory buffer among them.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "platform/Refusal.h"
#include "wfdb/Nst.h"
#include "wfdb/Record.h"
#include "Recordings.h"

namespace {

struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
struct ArrayDeleter {
  void operator()(double* values) const { WFDBMemFree(values); }
};
using Amplitudes = std::unique_ptr<double, ArrayDeleter>;
using Frames = std::vector<std::vector<int>>;  // frame after frame, one value per signal

const std::string kDataDir = RHEO_DATA_DIR;

// Writes base.hea and base.dat: format 16, 360 frames per second, ADC zero 0.
void WriteRecord(const std::string& base, const Frames& frames) {
  const std::string name = std::filesystem::path(base).filename();
  const size_t signals = frames.empty() ? 1 : frames[0].size();
  std::ofstream header(base + ".hea");
  header << name << " " << signals << " 360 " << frames.size() << "\n";
  for (size_t i = 0; i < signals; ++i) header << name << ".dat 16 200 16 0 0 0 0 s" << i << "\n";
  std::ofstream data(base + ".dat", std::ios::binary);
  for (const auto& frame : frames) {
    for (int v : frame) {
      data.put(static_cast<char>(v & 0xFF));
      data.put(static_cast<char>((v >> 8) & 0xFF));
    }
  }
}

// An annotation file of (time, code) pairs in time order; intervals above 1023 use SKIP words.
void WriteAnnotations(const std::string& path, const std::vector<std::pair<uint32_t, int>>& beats) {
  std::ofstream file(path, std::ios::binary);
  auto word = [&file](unsigned code, unsigned data) {
    const unsigned w = (code << 10) | data;
    file.put(static_cast<char>(w & 0xFF));
    file.put(static_cast<char>(w >> 8));
  };
  uint32_t last = 0;
  for (const auto& [time, code] : beats) {
    uint32_t interval = time - last;
    if (interval > 1023) {
      word(59, 0);
      for (unsigned shift : {16u, 24u, 0u, 8u}) file.put(static_cast<char>((interval >> shift) & 0xFF));
      interval = 0;
    }
    word(static_cast<unsigned>(code), interval);
    last = time;
  }
  word(0, 0);
}

// Windows of 360 frames, each a square wave alternating +a and -a from frame to frame (RMS a).
Frames SquareWindows(const std::vector<int>& amplitudes, int extraFrames) {
  Frames frames;
  for (int a : amplitudes) {
    for (int f = 0; f < 360; ++f) frames.push_back({f % 2 == 0 ? a : -a, 500});
  }
  for (int f = 0; f < extraFrames; ++f) frames.push_back({1000 * (f % 2 == 0 ? 1 : -1), 500});
  return frames;
}

// 1..count in a shuffled order, so that only a sort puts the trimmed values at the ends.
std::vector<int> Shuffled(int count) {
  std::vector<int> values;
  for (int k = 0; k < count; ++k) values.push_back((k * 7) % count + 1);
  return values;
}

std::vector<double> Measure(const std::string& path, int expectedSignals) {
  std::string mutablePath = path;
  int count = -1;
  Amplitudes values(WFDBSignalAmplitudeEx(mutablePath.data(), &count));
  EXPECT_EQ(count, expectedSignals) << path;
  if (values == nullptr || count != expectedSignals) return {};
  return std::vector<double>(values.get(), values.get() + count);
}

TEST(SignalAmplitudeRms, TrimmedMeanOfTheWindowsMeasured) {
  std::vector<int> beyond300 = Shuffled(300);
  beyond300.insert(beyond300.end(), 100, 5000);  // windows after the 300th are not measured
  const struct {
    const char* what;
    std::vector<int> amplitudes;
    int extraFrames;
    double expected;
  } cases[] = {
      // Sorted 1..300, 15 dropped at each end: the mean of 16..285.
      {"300 windows", Shuffled(300), 0, 150.5},
      {"400 windows", beyond300, 0, 150.5},
      // 2 dropped at each end of 1..40.
      {"40 windows", Shuffled(40), 0, 20.5},
      // Fewer than 20 windows: none dropped.
      {"10 windows", Shuffled(10), 0, 5.5},
      {"10 windows and an incomplete one", Shuffled(10), 359, 5.5},
      {"a square wave of 100", {100, 100, 100}, 0, 100.0},
      {"no complete window", {}, 359, 0.0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteRecord(dir.File("rec"), SquareWindows(c.amplitudes, c.extraFrames));
    const std::vector<double> values = Measure(dir.File("rec"), 2);
    ASSERT_EQ(values.size(), 2u) << c.what;
    EXPECT_DOUBLE_EQ(values[0], c.expected) << c.what;
    EXPECT_DOUBLE_EQ(values[1], 0.0) << c.what << ": constant signal";
  }
}

TEST(SignalAmplitudeRms, ResultIsCutToFiveDecimals) {
  // +200, -200, 0, 0 repeated: RMS 200 / sqrt(2) = 141.4213562..., cut (not rounded) to 141.42135.
  Frames frames;
  for (int f = 0; f < 360 * 3; ++f) {
    const int phase = f % 4;
    frames.push_back({phase == 0 ? 200 : phase == 1 ? -200 : 0});
  }
  TempDir dir;
  WriteRecord(dir.File("rec"), frames);
  const std::vector<double> values = Measure(dir.File("rec"), 1);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_DOUBLE_EQ(values[0], 141.42135);
}

TEST(SignalAmplitudeRms, DeviationsAreCutTowardZero) {
  // Every window repeats 0, 0, 1, 4 on signal 0 and its negation on signal 1: mean +-1.25, and
  // deviations -1.25, -1.25, -0.25, 2.75 (and their negations). Cut toward zero they are -1, -1,
  // 0, 2: RMS sqrt(6 / 4) = 1.2247448..., reported as 1.22474. Uncut they would give
  // sqrt(10.75 / 4) = 1.63935, rounded down sqrt(13 / 4) = 1.80277 on signal 0 and
  // sqrt(11 / 4) = 1.65831 on signal 1. All 300 windows are alike, so the trim takes nothing away.
  const int pattern[] = {0, 0, 1, 4};
  Frames frames;
  for (int f = 0; f < 300 * 360; ++f) frames.push_back({pattern[f % 4], -pattern[f % 4]});
  TempDir dir;
  WriteRecord(dir.File("rec"), frames);
  const std::vector<double> values = Measure(dir.File("rec"), 2);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0], 1.22474);
  EXPECT_DOUBLE_EQ(values[1], 1.22474);
}

// Deviations and their squares at the ends of 16 bits, and means of every sign, each window the
// same pattern over and over. The values are the field's arithmetic worked out by hand: the mean
// sum / count as a double, each deviation from it cut toward zero, the RMS cut to five decimals.
TEST(SignalAmplitudeRms, DeviationsAtTheEndsOfSixteenBits) {
  const struct {
    const char* what;
    std::vector<int> pattern;  // repeated through each window of 360 frames
    double expected;
  } cases[] = {
      {"the whole range about a mean of 0", {32767, -32767}, 32767.0},
      // 359 x 32767 and one -32767: mean 32584.9611..., deviations 182 and -65351, whose square
      // is within 2^25 of 2^32: sqrt((359 * 182^2 + 65351^2) / 360) = 3449.09195...
      {"a square just below 2^32", {}, 3449.09195},
      // Mean -1.5: both -1 and -2 are half a unit away, cut to 0.
      {"a negative mean half way between", {-1, -2}, 0.0},
      // Mean -0.75 (-3 of 4): deviations 0.75 and -2.25, cut to 0 and -2: sqrt(4 / 4).
      {"a negative mean with a fraction", {0, 0, 0, -3}, 1.0},
      // Missing samples are not counted: the valid +-100 alone, mean 0.
      {"missing samples among them", {100, -32768, -100, -32768}, 100.0},
  };
  for (const auto& c : cases) {
    Frames frames;
    for (int f = 0; f < 300 * 360; ++f) {
      const int v = c.pattern.empty() ? (f % 360 == 0 ? -32767 : 32767)
                                      : c.pattern[static_cast<size_t>(f) % c.pattern.size()];
      frames.push_back({v});
    }
    TempDir dir;
    WriteRecord(dir.File("rec"), frames);
    const std::vector<double> values = Measure(dir.File("rec"), 1);
    ASSERT_EQ(values.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(values[0], c.expected) << c.what;
  }
}

TEST(SignalAmplitudeRms, StartsAtTheCurrentReadingPosition) {
  // Window amplitudes 10, 20, 30; after reading the first window only 20 and 30 are measured.
  TempDir dir;
  WriteRecord(dir.File("rec"), SquareWindows({10, 20, 30}, 0));
  std::string headerPath = dir.File("rec.hea");
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
  std::vector<double> skipped(360 * 2);
  ASSERT_EQ(WFDBNextSample(header.get(), skipped.data(), 360), 360);
  int count = 0;
  Amplitudes values(WFDBSignalAmplitude(header.get(), &count));
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_DOUBLE_EQ(values.get()[0], 25.0);
}

// One signal, flat at 0 except for single-frame spikes; the second signal is twice the first.
struct Spike {
  int frame, value;
};

Frames SpikeRecord(int length, const std::vector<Spike>& spikes) {
  Frames frames(static_cast<size_t>(length), std::vector<int>{0, 0});
  for (const Spike& s : spikes) frames[static_cast<size_t>(s.frame)] = {s.value, 2 * s.value};
  return frames;
}

TEST(SignalAmplitudePeakToPeak, MeasuresNormalBeatsOverTheirWindows) {
  // At 360 Hz a window runs from 18 frames before the beat to 18 after it.
  const std::vector<Spike> spikes = {
      {100, 10},                 // beat 1 (code 1)
      {300, 500},                // code 5: not measured
      {500, 500},                // code 28 (rhythm): not measured
      {718, 20}, {719, 999},     // beat 12: its window ends at 718
      {900, 500},                // code 55: above the table, not measured
      {1100, 500},               // code 6: not measured
      {1282, -40}, {1281, 999},  // beat 38: its window starts at 1282
      {3000, 70},                // beat 25 after a SKIP interval
      {3995, 50},                // beat 1 whose window the record's end cuts short
  };
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, int>> annotations;
    double expected[2];
  } cases[] = {
      {"measured codes only",
       {{100, 1}, {300, 5}, {500, 28}, {700, 12}, {900, 55}, {1100, 6}, {1300, 38}, {3000, 25}},
       {35.0, 70.0}},
      {"three beats", {{100, 1}, {700, 12}, {1300, 38}}, {23.33333, 46.66666}},
      {"a window cut by the record's end", {{100, 1}, {3990, 1}}, {30.0, 60.0}},
      // A window starting before the record stops the measuring: the later beats are left out.
      {"a beat at frame 10", {{5, 28}, {10, 1}, {100, 1}, {700, 12}}, {0.0, 0.0}},
      {"no measured beat", {{300, 5}, {500, 28}}, {0.0, 0.0}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteRecord(dir.File("rec"), SpikeRecord(4000, spikes));
    WriteAnnotations(dir.File("rec.atr"), c.annotations);
    const std::vector<double> values = Measure(dir.File("rec.hea"), 2);
    ASSERT_EQ(values.size(), 2u) << c.what;
    EXPECT_DOUBLE_EQ(values[0], c.expected[0]) << c.what;
    EXPECT_DOUBLE_EQ(values[1], c.expected[1]) << c.what;
  }
}

TEST(SignalAmplitudePeakToPeak, RewindsTheAnnotationsOfAnOpenRecord) {
  TempDir dir;
  WriteRecord(dir.File("rec"), SpikeRecord(1000, {{100, 10}, {400, 30}}));
  WriteAnnotations(dir.File("rec.atr"), {{100, 1}, {400, 1}});
  std::string headerPath = dir.File("rec.hea");
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
  ASSERT_TRUE(WFDBLoadAnnotation(dir.File("rec.atr").c_str(), header.get()));
  WFDB_ANNOTATION annotation;
  ASSERT_TRUE(WFDBNextAnnotation(header.get(), &annotation));
  for (int run = 0; run < 2; ++run) {
    int count = 0;
    Amplitudes values(WFDBSignalAmplitude(header.get(), &count));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(values.get()[0], 20.0) << "run " << run;
  }
}

// Peak-to-peak of 100s against the same rule computed here over the whole record in memory.
TEST(SignalAmplitudePeakToPeak, RealRecordWithReferenceAnnotations) {
  RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.atr");
  std::string headerPath = kDataDir + "/100s.hea";
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBLoadSignal(kDataDir.c_str(), header.get()));
  std::vector<int> samples(21600 * 2);
  ASSERT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), samples.data(), 21600),
            21600);
  ASSERT_TRUE(WFDBLoadAnnotation((kDataDir + "/100s.atr").c_str(), header.get()));
  std::vector<std::vector<double>> measured(2);
  WFDB_ANNOTATION annotation;
  // The beat codes of the normal class; 100s holds 73 normal beats, one atrial premature beat
  // (code 8) and a rhythm annotation.
  const std::vector<int> beatCodes = {1, 2, 3, 4, 7, 8, 9, 11, 12, 13, 25, 34, 35, 38};
  int beats = 0;
  while (WFDBNextAnnotation(header.get(), &annotation) && measured[0].size() < 300) {
    if (std::find(beatCodes.begin(), beatCodes.end(), annotation.Type) == beatCodes.end()) continue;
    ++beats;
    const int from = static_cast<int>(annotation.Time) - 18;
    ASSERT_GE(from, 0);
    const int to = std::min(static_cast<int>(annotation.Time) + 18, 21599);
    for (int i = 0; i < 2; ++i) {
      int high = samples[static_cast<size_t>(from * 2 + i)], low = high;
      for (int f = from; f <= to; ++f) {
        high = std::max(high, samples[static_cast<size_t>(f * 2 + i)]);
        low = std::min(low, samples[static_cast<size_t>(f * 2 + i)]);
      }
      measured[static_cast<size_t>(i)].push_back(high - low);
    }
  }
  ASSERT_EQ(beats, 74);

  const std::vector<double> values = Measure(kDataDir + "/100s", 2);
  ASSERT_EQ(values.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::vector<double>& m = measured[i];
    std::sort(m.begin(), m.end());
    const size_t trim = m.size() / 20;
    double sum = 0;
    for (size_t k = trim; k < m.size() - trim; ++k) sum += m[k];
    const double mean = sum / static_cast<double>(m.size() - 2 * trim);
    EXPECT_DOUBLE_EQ(values[i], std::trunc(mean * 1e5) / 1e5) << "signal " << i;
  }
  // MLII at 200 units per mV: normal QRS complexes of roughly 1 to 2 mV.
  EXPECT_GT(values[0], 200.0);
  EXPECT_LT(values[0], 400.0);
}

TEST(SignalAmplitude, RecordsThatCannotBeMeasured) {
  TempDir dir;
  std::ofstream(dir.File("nodata.hea")) << "nodata 1 360 10\nnodata.dat 16 200 16 0 0 0 0 s\n";
  std::ofstream(dir.File("fmt80.hea")) << "fmt80 1 360 10\nfmt80.dat 80 200 8 0 0 0 0 s\n";
  std::ofstream(dir.File("fmt80.dat")) << std::string(10, '\x01');
  for (const std::string& path : {dir.File("missing"), dir.File("nodata"), dir.File("fmt80")}) {
    std::string mutablePath = path;
    int count = 7;
    EXPECT_EQ(WFDBSignalAmplitudeEx(mutablePath.data(), &count), nullptr) << path;
    EXPECT_EQ(count, 0) << path;
  }
  int count = 7;
  EXPECT_EQ(WFDBSignalAmplitude(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  // A parsed header without its signal file cannot be read.
  std::string headerPath = dir.File("nodata.hea");
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  count = 7;
  EXPECT_EQ(WFDBSignalAmplitude(header.get(), &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(WFDBSignalAmplitude(header.get(), nullptr), nullptr);
}

// A record whose directory does not fit the 256-byte buffer is refused; cut to fit, its path
// would name a decoy record in a parent folder.
// A path longer than any fixed buffer names its own record, never the one in the folder the path
// would name once cut to 255 characters.
TEST(SignalAmplitude, ARecordAtALongPathIsMeasuredNotADecoyInAParentFolder) {
  TempDir dir;
  std::string deep = dir.Path();
  while (deep.size() <= 255) deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::string path = deep + "/rec";
  ASSERT_GT(path.size(), 256u);
  const std::string cut = path.substr(0, 255);
  const std::string decoyFolder = cut.substr(0, cut.rfind('/'));
  ASSERT_LT(decoyFolder.size(), deep.size());
  const auto square = [](int height) {
    Frames frames(3000, std::vector<int>{0});
    for (size_t k = 0; k < frames.size(); ++k) frames[k][0] = k % 2 == 0 ? height : -height;
    return frames;
  };
  WriteRecord(decoyFolder + "/rec", square(50));
  WriteRecord(path, square(100));
  WriteRecord(dir.File("same"), square(100));

  const auto measure = [](std::string record) {
    int count = 0;
    double* amplitude = WFDBSignalAmplitudeEx(record.data(), &count);
    const double value = amplitude != nullptr && count == 1 ? amplitude[0] : -1;
    WFDBMemFree(amplitude);
    return value;
  };
  const double expected = measure(dir.File("same"));
  ASSERT_GT(expected, 0);
  EXPECT_EQ(measure(path), expected);
  EXPECT_NE(measure(decoyFolder + "/rec"), expected) << "the decoy differs";

  // The noise stress test opens its records the same way.
  std::string mutablePath = path;
  std::string output = dir.File("out");
  EXPECT_TRUE(WFDBNoiseTest(mutablePath.data(), mutablePath.data(), output.data(), 6));
  EXPECT_TRUE(std::filesystem::exists(output + ".dat"));
}

}  // namespace
