// Tests of the noise stress test: the mixed record against a frame-by-frame model of the clean
// lead-in, the two-minute alternation and the switch offsets (records of 10 frames per second,
// so that 12 minutes stay small), the gain formula, noise reuse and pairing, several noise items,
// 12-bit wrap, records of one and three signals, the header's checksums and initial values,
// repeatability, the real record 100s, and the runs that must fail without writing anything.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RecordSums.h"
#include "TempDir.h"
#include "platform/Refusal.h"
#include "wfdb/Nst.h"
#include "wfdb/Record.h"
#include "Recordings.h"
#include "wfdb/ToolRefusal.h"

namespace {

struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
struct ArrayDeleter {
  void operator()(double* values) const { WFDBMemFree(values); }
};
using Amplitudes = std::unique_ptr<double, ArrayDeleter>;
using Frames = std::vector<std::vector<int>>;  // ADC values, one per signal

constexpr int kRate = 10;  // frames per second of the synthetic records
constexpr int kLeadIn = 300 * kRate;
constexpr int kStretch = 120 * kRate;

struct Record {
  Frames frames;
  std::vector<int> zeros;  // ADC zero of each signal, also its baseline
  int format = 16;
  double gain = 200;
};

// Writes base.hea and base.dat; labels are "s0", "s1", ...
void WriteRecord(const std::string& base, const Record& record) {
  const std::string name = std::filesystem::path(base).filename();
  const size_t signals = record.zeros.size();
  std::ofstream header(base + ".hea");
  header << name << " " << signals << " " << kRate << " " << record.frames.size() << "\n";
  for (size_t i = 0; i < signals; ++i) {
    header << name << ".dat " << record.format << " " << record.gain << " 12 " << record.zeros[i]
           << " 0 0 0 s" << i << "\n";
  }
  std::ofstream data(base + ".dat", std::ios::binary);
  std::vector<int> stream;
  for (const auto& frame : record.frames) stream.insert(stream.end(), frame.begin(), frame.end());
  if (record.format == 16) {
    for (int v : stream) {
      data.put(static_cast<char>(v & 0xFF));
      data.put(static_cast<char>((v >> 8) & 0xFF));
    }
  } else {
    if (stream.size() % 2 != 0) stream.push_back(0);
    for (size_t k = 0; k < stream.size(); k += 2) {
      const int a = stream[k] & 0xFFF, b = stream[k + 1] & 0xFFF;
      data.put(static_cast<char>(a & 0xFF));
      data.put(static_cast<char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
      data.put(static_cast<char>(b & 0xFF));
    }
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The raw 12-bit codes of a format-212 file, pair after pair; a final two-byte group holds one.
std::vector<int> ReadCodes(const std::string& path) {
  const std::string bytes = ReadText(path);
  std::vector<int> codes;
  for (size_t k = 0; k + 1 < bytes.size(); k += 3) {
    const int b0 = static_cast<unsigned char>(bytes[k]);
    const int b1 = static_cast<unsigned char>(bytes[k + 1]);
    codes.push_back(b0 | ((b1 & 0x0F) << 8));
    if (k + 2 < bytes.size()) {
      codes.push_back(static_cast<unsigned char>(bytes[k + 2]) | ((b1 & 0xF0) << 4));
    }
  }
  return codes;
}

int Signed12(int code) { return code >= 2048 ? code - 4096 : code; }

std::vector<double> Amplitude(const std::string& base) {
  std::string path = base;
  int count = 0;
  Amplitudes values(WFDBSignalAmplitudeEx(path.data(), &count));
  if (values == nullptr) return {};
  return std::vector<double>(values.get(), values.get() + count);
}

struct NoiseSpec {
  Record record;
  double snr;
};

// The mixed record frame by frame: each output value is the integer part of the signal minus its
// baseline, plus the gained noise (baseline kept), minus an offset that is recomputed at every
// switch from the frame before it.
std::vector<int64_t> Model(const Record& signal, const std::vector<double>& signalAmplitude,
                           const std::vector<NoiseSpec>& noises,
                           const std::vector<std::vector<double>>& noiseAmplitudes) {
  const size_t signals = signal.zeros.size();
  std::vector<std::vector<double>> ratio(noises.size(), std::vector<double>(signals));
  for (size_t n = 0; n < noises.size(); ++n) {
    for (size_t i = 0; i < signals; ++i) {
      const auto& amplitude = noiseAmplitudes[n];
      ratio[n][i] = signalAmplitude[i] * std::pow(10.0, noises[n].snr / -20.0) * std::sqrt(2.0) /
                    4.0 / amplitude[i % amplitude.size()];
    }
  }
  auto noiseAt = [&](size_t n, size_t frame, size_t i) {
    const Frames& frames = noises[n].record.frames;
    const auto& values = frames[frame % frames.size()];
    return static_cast<double>(values[i % values.size()]);
  };
  std::vector<int64_t> out;
  std::vector<int64_t> offset(signals, 0), last(signals, 0);
  for (size_t f = 0; f < signal.frames.size(); ++f) {
    const bool afterLeadIn = f >= static_cast<size_t>(kLeadIn);
    const size_t stretch = afterLeadIn ? (f - kLeadIn) / kStretch : 0;
    const bool noisy = afterLeadIn && stretch % 2 == 0;
    const bool switching = afterLeadIn && (f - kLeadIn) % kStretch == 0;
    for (size_t i = 0; i < signals; ++i) {
      if (switching) {
        double gained = 0;
        for (size_t n = 0; n < noises.size(); ++n) {
          gained += (noisy ? ratio[n][i] : 0.0) * noiseAt(n, f - 1, i);
        }
        const double input = signal.frames[f - 1][i] - signal.zeros[i];
        offset[i] = static_cast<int64_t>(std::trunc(input + gained - static_cast<double>(last[i])));
      }
      double gained = 0;
      for (size_t n = 0; n < noises.size(); ++n) {
        gained += (noisy ? ratio[n][i] : 0.0) * noiseAt(n, f, i);
      }
      const double input = signal.frames[f][i] - signal.zeros[i];
      last[i] = static_cast<int64_t>(std::trunc(input + gained - static_cast<double>(offset[i])));
      out.push_back(last[i]);
    }
  }
  return out;
}

// A slow wave with a small ripple: a smooth "ECG" whose RMS windows are far from 0.
Record SmoothSignal(int frames, std::vector<int> zeros, int scale) {
  Record record;
  record.zeros = zeros;
  for (int f = 0; f < frames; ++f) {
    std::vector<int> frame;
    for (size_t i = 0; i < zeros.size(); ++i) {
      const double phase = 2 * M_PI * f / 36.0 + static_cast<double>(i);
      frame.push_back(zeros[i] + static_cast<int>(scale * (i + 1) * std::sin(phase)) + f % 3);
    }
    record.frames.push_back(frame);
  }
  return record;
}

// Noise: a baseline of dc plus a pseudo-random walk, different on every signal.
Record NoiseRecord(int frames, int signals, int dc, unsigned seed) {
  Record record;
  record.zeros.assign(static_cast<size_t>(signals), 0);
  uint32_t state = seed;
  std::vector<int> level(static_cast<size_t>(signals), 0);
  for (int f = 0; f < frames; ++f) {
    std::vector<int> frame;
    for (int& v : level) {
      state = state * 1664525u + 1013904223u;
      v += static_cast<int>((state >> 16) % 21) - 10;
      if (v > 60) v = 60;
      if (v < -60) v = -60;
      frame.push_back(dc + v);
    }
    record.frames.push_back(frame);
  }
  return record;
}

class NoiseStressTest : public ::testing::Test {
 protected:
  void SetUp() override { NSTResetNoise(); }
  void TearDown() override { NSTResetNoise(); }

  // Writes the records, runs the four-step form into dir/out and checks the file against the
  // model, value by value (12-bit codes). Returns the signed 12-bit values read back.
  std::vector<int> RunAndCompare(const Record& signal, const std::vector<NoiseSpec>& noises) {
    WriteRecord(m_dir.File("sig"), signal);
    std::string signalPath = m_dir.File("sig");
    WFDBNoiseTestExSetSignal(signalPath.data());
    WFDBNoiseTestExResetNoise();
    std::vector<std::vector<double>> noiseAmplitudes;
    for (size_t n = 0; n < noises.size(); ++n) {
      std::string path = m_dir.File("noise" + std::to_string(n));
      WriteRecord(path, noises[n].record);
      noiseAmplitudes.push_back(Amplitude(path));
      WFDBNoiseTestExAddNoise(path.data(), noises[n].snr);
    }
    std::string output = m_dir.File("out");
    EXPECT_TRUE(WFDBNoiseTestExOutput(output.data()));

    const std::vector<int64_t> expected =
        Model(signal, Amplitude(m_dir.File("sig")), noises, noiseAmplitudes);
    const std::vector<int> codes = ReadCodes(m_dir.File("out.dat"));
    // One continuous stream of pairs; an odd count ends in a two-byte group.
    EXPECT_EQ(codes.size(), expected.size());
    EXPECT_TRUE(HeaderMatchesData(m_dir.File("out.hea")));
    std::vector<int> values;
    for (size_t k = 0; k < expected.size() && k < codes.size(); ++k) {
      if (codes[k] != (expected[k] & 0xFFF)) {
        ADD_FAILURE() << "value " << k << " (frame " << k / signal.zeros.size() << "): code "
                      << codes[k] << ", expected " << (expected[k] & 0xFFF);
        break;
      }
      values.push_back(Signed12(codes[k]));
    }
    return values;
  }

  TempDir m_dir;
};

TEST_F(NoiseStressTest, CleanLeadInThenTwoMinuteStretches) {
  // 12 minutes: clean to 5, noisy 5-7, clean 7-9, noisy 9-11, clean 11-12.
  const int frames = 12 * 60 * kRate;
  const Record signal = SmoothSignal(frames, {1024, -300}, 100);
  const std::vector<int> values =
      RunAndCompare(signal, {{NoiseRecord(frames, 2, 0, 7), 0.0}});
  ASSERT_EQ(values.size(), static_cast<size_t>(frames) * 2);

  // Clean stretches differ from the signal minus its baseline by one constant each (0 in the
  // lead-in); noisy stretches do not.
  auto differences = [&](int from, int to, size_t i) {
    std::set<int> found;
    for (int f = from; f < to; ++f) {
      found.insert(values[static_cast<size_t>(f) * 2 + i] - (signal.frames[static_cast<size_t>(f)][i] -
                                                              signal.zeros[i]));
    }
    return found;
  };
  const int minute = 60 * kRate;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(differences(0, 5 * minute, i), std::set<int>{0}) << "signal " << i;
    EXPECT_GT(differences(5 * minute, 7 * minute, i).size(), 10u) << "signal " << i;
    EXPECT_EQ(differences(7 * minute, 9 * minute, i).size(), 1u) << "signal " << i;
    EXPECT_GT(differences(9 * minute, 11 * minute, i).size(), 10u) << "signal " << i;
    EXPECT_EQ(differences(11 * minute, 12 * minute, i).size(), 1u) << "signal " << i;
    // The stretch boundaries are exact: the frame before each is still of the earlier kind.
    EXPECT_EQ(differences(7 * minute, 7 * minute + 1, i), differences(7 * minute, 9 * minute, i));
    EXPECT_GT(differences(5 * minute, 5 * minute + 20, i).size(), 1u);
  }

  // Each signal's initial value and checksum are those of the values written.
  std::vector<std::string> sums(2);
  for (size_t i = 0; i < 2; ++i) {
    uint32_t sum = 0;
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
      sum += static_cast<uint32_t>(values[f * 2 + i]);
    }
    sums[i] = std::to_string(values[i]) + " " + std::to_string(static_cast<int16_t>(sum & 0xFFFF));
  }
  EXPECT_EQ(ReadText(m_dir.File("out.hea")),
            "out 2 10 7200\n"
            "out.dat 212 200 12 1024 " + sums[0] + " 0 s0\n"
            "out.dat 212 200 12 -300 " + sums[1] + " 0 s1\n");
}

TEST_F(NoiseStressTest, NoiseIsScaledToTheRatio) {
  // Signal: +-500 from frame to frame (RMS 500). Noise: 0 and 1000 in turn (RMS 500). In a noisy
  // stretch the output swings by the gain times 1000 more than the signal does.
  const int frames = 7 * 60 * kRate;
  Record signal, noise;
  signal.zeros = {0};
  noise.zeros = {0};
  for (int f = 0; f < frames; ++f) {
    signal.frames.push_back({f % 2 == 0 ? 500 : -500});
    noise.frames.push_back({f % 2 == 0 ? 1000 : 0});
  }
  for (double snr : {0.0, 6.0, -6.0}) {
    SCOPED_TRACE(snr);
    const std::vector<int> values = RunAndCompare(signal, {{noise, snr}});
    ASSERT_EQ(values.size(), static_cast<size_t>(frames));
    // Gain = 500 x 10^(snr / -20) x sqrt(2) / 4 / 500: 0.35355 at 0 dB, about half at 6 dB.
    const double gain = std::pow(10.0, snr / -20.0) * std::sqrt(2.0) / 4.0;
    const int k = kLeadIn + 100;
    const double swing = (values[k] - 500) - (values[k + 1] + 500);
    EXPECT_NEAR(swing, gain * 1000, 2.0);
  }
}

TEST_F(NoiseStressTest, ShortNoiseIsReusedAndOneNoiseSignalFeedsBoth) {
  const int frames = 10 * 60 * kRate;
  // 37 seconds of one-signal noise for a two-signal record of ten minutes.
  RunAndCompare(SmoothSignal(frames, {0, 0}, 150), {{NoiseRecord(370, 1, 0, 3), 3.0}});
}

TEST_F(NoiseStressTest, SeveralNoiseItemsAreSummed) {
  const int frames = 10 * 60 * kRate;
  RunAndCompare(SmoothSignal(frames, {0, 0}, 150),
                {{NoiseRecord(frames, 2, 0, 11), 6.0}, {NoiseRecord(500, 2, 0, 5), 12.0}});
}

TEST_F(NoiseStressTest, OffsetsKeepTheOutputContinuous) {
  // Noise with a large baseline: without the offset every switch would step by gain x 1500.
  const int frames = 12 * 60 * kRate;
  const Record signal = SmoothSignal(frames, {0}, 50);
  const std::vector<int> values = RunAndCompare(signal, {{NoiseRecord(frames, 1, 1500, 9), -6.0}});
  ASSERT_EQ(values.size(), static_cast<size_t>(frames));
  int largest = 0;
  for (size_t f = 1; f < values.size(); ++f) {
    largest = std::max(largest, std::abs(values[f] - values[f - 1]));
  }
  EXPECT_LT(largest, 200);
}

TEST_F(NoiseStressTest, ValuesKeepTheirLow12Bits) {
  // 16-bit input beyond the 12-bit range, and noise that pushes past it.
  const int frames = 6 * 60 * kRate;
  Record signal;
  signal.zeros = {0, 0};
  for (int f = 0; f < frames; ++f) {
    signal.frames.push_back({2040 + (f % 2) * 20, -3000 - (f % 5)});
  }
  RunAndCompare(signal, {{NoiseRecord(frames, 2, 0, 1), -20.0}});
  const std::vector<int> codes = ReadCodes(m_dir.File("out.dat"));
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes[1], -3000 & 0xFFF);
  EXPECT_EQ(codes[2], 2060 & 0xFFF);
}

// Format-212 records are mixed through tables of their 4096 values: they give what the model
// gives, clean and noisy, with noise of either format.
TEST_F(NoiseStressTest, Format212RecordsMixAsTheModel) {
  const int frames = 12 * 60 * kRate;
  const auto as212 = [](Record record) {
    record.format = 212;
    return record;
  };
  Record limits;  // the ends of 12 bits (-2048 is "no sample"), pushed past them by the noise
  limits.zeros = {0, 0};
  for (int f = 0; f < frames; ++f) limits.frames.push_back({f % 2 == 0 ? 2047 : -2047, -2047 + f % 7});
  const struct {
    const char* what;
    Record signal;
    std::vector<NoiseSpec> noises;
  } cases[] = {
      {"one noise record", as212(SmoothSignal(frames, {1024, -300}, 100)),
       {{as212(NoiseRecord(frames, 2, 0, 7)), 0.0}}},
      {"a short noise record of one signal", as212(SmoothSignal(frames, {0, 0}, 150)),
       {{as212(NoiseRecord(370, 1, 0, 3)), 3.0}}},
      {"two noise records", as212(SmoothSignal(frames, {0, 0}, 150)),
       {{as212(NoiseRecord(frames, 2, 0, 11)), 6.0}, {as212(NoiseRecord(500, 2, 0, 5)), 12.0}}},
      {"values at the ends of 12 bits", as212(limits), {{as212(NoiseRecord(frames, 2, 0, 1)), -20.0}}},
      {"noise of format 16", as212(SmoothSignal(frames, {7, 0}, 120)),
       {{NoiseRecord(frames, 2, 1500, 9), -6.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunAndCompare(c.signal, c.noises).size(), c.signal.frames.size() * c.signal.zeros.size());
  }
}

TEST_F(NoiseStressTest, RecordsOfOneAndThreeSignalsWriteEverySignal) {
  const int frames = 6 * 60 * kRate + 1;  // an odd frame count leaves a value alone
  for (const std::vector<int>& zeros : {std::vector<int>{5}, std::vector<int>{0, 100, -100}}) {
    SCOPED_TRACE(zeros.size());
    RunAndCompare(SmoothSignal(frames, zeros, 80), {{NoiseRecord(frames, 2, 0, 2), 0.0}});
    // The library's own reader takes the record back as written.
    std::string headerPath = m_dir.File("out.hea");
    HeaderPtr header(WFDBReadHeader(headerPath.data()));
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(long{header->NumberOfSignals}, static_cast<long>(zeros.size()));
    ASSERT_EQ(long{header->NumberOfSamplesPerSignal}, long{frames});
    ASSERT_TRUE(WFDBLoadSignal(m_dir.Path().c_str(), header.get()));
    std::vector<int> all(static_cast<size_t>(frames) * zeros.size());
    EXPECT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), all.data(), frames),
              frames);
  }
}

TEST_F(NoiseStressTest, SameConfigurationGivesIdenticalFiles) {
  const int frames = 8 * 60 * kRate;
  WriteRecord(m_dir.File("sig"), SmoothSignal(frames, {0, 0}, 120));
  WriteRecord(m_dir.File("noise"), NoiseRecord(frames / 3, 2, 0, 4));
  std::string signal = m_dir.File("sig"), noise = m_dir.File("noise.hea");
  std::string first = m_dir.File("first"), second = m_dir.File("second");
  ASSERT_TRUE(WFDBNoiseTest(signal.data(), noise.data(), first.data(), 6));
  ASSERT_TRUE(WFDBNoiseTest(signal.data(), noise.data(), second.data(), 6));
  EXPECT_EQ(ReadText(first + ".dat"), ReadText(second + ".dat"));
  EXPECT_FALSE(ReadText(first + ".dat").empty());
  // WFDBNoiseTest replaced the noise list with its one record.
  EXPECT_EQ(g_vecNoiseItem.size(), 1u);
}

TEST(NoiseStressTestRealRecord, ShortRecordIsACleanCopyMinusItsBaseline) {
  const std::string dataDir = RHEO_DATA_DIR;
  RHEO_SKIP_WITHOUT_RECORDING(dataDir + "/100s.hea");
  TempDir dir;
  WriteRecord(dir.File("noise"), NoiseRecord(2000, 1, 0, 8));
  std::string signal = dataDir + "/100s", noise = dir.File("noise"), output = dir.File("mix");
  ASSERT_TRUE(WFDBNoiseTest(signal.data(), noise.data(), output.data(), 0));
  NSTResetNoise();
  // The values are 100s's less 1024: initial values 995 - 1024 and 1011 - 1024, and checksums
  // those of 100s (21537 and -3962) less 21600 x 1024 modulo 65536, that is less 32768.
  EXPECT_EQ(ReadText(output + ".hea"),
            "mix 2 360 21600\n"
            "mix.dat 212 200 11 1024 -29 -11231 0 MLII\n"
            "mix.dat 212 200 11 1024 -13 28806 0 V5\n");
  EXPECT_TRUE(HeaderMatchesData(output + ".hea"));

  std::string headerPath = dataDir + "/100s.hea";
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBLoadSignal(dataDir.c_str(), header.get()));
  const std::vector<int> codes = ReadCodes(output + ".dat");
  ASSERT_EQ(codes.size(), 21600u * 2);
  int frame[2];
  for (size_t f = 0; f < 21600; ++f) {
    ASSERT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), frame, 1), 1);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(Signed12(codes[f * 2 + i]), frame[i] - 1024) << "frame " << f << " signal " << i;
    }
  }
}

TEST_F(NoiseStressTest, FailedRunsWriteNothing) {
  const int frames = 6 * 60 * kRate;
  WriteRecord(m_dir.File("sig"), SmoothSignal(frames, {0, 0}, 120));
  WriteRecord(m_dir.File("noise"), NoiseRecord(frames, 2, 0, 4));
  Record silent;
  silent.zeros = {0, 0};
  silent.frames.assign(static_cast<size_t>(frames), {300, 300});
  WriteRecord(m_dir.File("silent"), silent);
  std::ofstream(m_dir.File("fmt80.hea")) << "fmt80 1 10 10\nfmt80.dat 80 200 8 0 0 0 0 s\n";
  std::ofstream(m_dir.File("fmt80.dat")) << std::string(10, '\x01');

  const struct {
    const char* what;
    std::string signal, noise, output;
    ToolRefusal why;
  } cases[] = {
      {"missing signal record", m_dir.File("nothing"), m_dir.File("noise"), m_dir.File("out"),
       ToolRefusal::CannotOpen},
      {"missing noise record", m_dir.File("sig"), m_dir.File("nothing"), m_dir.File("out"),
       ToolRefusal::CannotOpen},
      {"unreadable noise format", m_dir.File("sig"), m_dir.File("fmt80"), m_dir.File("out"),
       ToolRefusal::CannotOpen},
      {"noise of amplitude 0", m_dir.File("sig"), m_dir.File("silent"), m_dir.File("out"),
       ToolRefusal::SilentNoise},
      {"output name of 16 characters", m_dir.File("sig"), m_dir.File("noise"),
       m_dir.File("abcdefghijklmnop"), ToolRefusal::BadOutput},
      {"output name with a '.'", m_dir.File("sig"), m_dir.File("noise"), m_dir.File("out.x"),
       ToolRefusal::BadOutput},
      {"output folder missing", m_dir.File("sig"), m_dir.File("noise"), m_dir.File("no/out"),
       ToolRefusal::CannotCreate},
      {"no signal path", "", m_dir.File("noise"), m_dir.File("out"), ToolRefusal::NoSignal},
      {"no output path", m_dir.File("sig"), m_dir.File("noise"), "", ToolRefusal::BadOutput},
  };
  for (const auto& c : cases) {
    std::string signal = c.signal, noise = c.noise, output = c.output;
    EXPECT_FALSE(WFDBNoiseTest(signal.data(), noise.data(), output.data(), 6)) << c.what;
    EXPECT_EQ(LastToolRefusal(), c.why) << c.what;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 8u) << c.what << ": only the input records are there";
  }

  // The four-step form without a noise record.
  std::string signal = m_dir.File("sig"), output = m_dir.File("out");
  WFDBNoiseTestExSetSignal(signal.data());
  WFDBNoiseTestExResetNoise();
  EXPECT_FALSE(WFDBNoiseTestExOutput(output.data()));
  EXPECT_EQ(LastToolRefusal(), ToolRefusal::NoNoise);
  EXPECT_FALSE(std::filesystem::exists(output + ".dat"));
  EXPECT_FALSE(std::filesystem::exists(output + ".hea"));
  EXPECT_EQ(NSTOutput(output.c_str()), kNSTNoNoise);

  // A ratio that is not a number of decibels gives no gain: NaN once mixed NaN into every code.
  std::string noise = m_dir.File("noise");
  for (double ratio : {std::nan(""), -HUGE_VAL}) {
    WFDBNoiseTestExResetNoise();
    WFDBNoiseTestExAddNoise(noise.data(), ratio);
    EXPECT_FALSE(WFDBNoiseTestExOutput(output.data())) << ratio;
    EXPECT_EQ(LastToolRefusal(), ToolRefusal::BadRatio) << ratio;
    EXPECT_FALSE(std::filesystem::exists(output + ".dat")) << ratio;
  }
}

// The noise-test loader's temporary records: private files, made only under free names.
TEST_F(NoiseStressTest, TemporaryOutputIsPrivateAndNeverReplacesAFile) {
  const int frames = 60 * kRate;
  WriteRecord(m_dir.File("sig"), SmoothSignal(frames, {0, 0}, 120));
  WriteRecord(m_dir.File("noise"), NoiseRecord(frames, 2, 0, 4));
  NSTSetSignal(m_dir.File("sig").c_str());
  NSTAddNoise(m_dir.File("noise").c_str(), 6.0);
  const std::string output = m_dir.File("tmp");
  ASSERT_EQ(NSTOutputTo(output.c_str(), WriteRule::CreateNew, kTemporaryFileMode), kNSTDone);
  for (const char* ending : {".dat", ".hea"}) {
    struct stat status {};
    ASSERT_EQ(stat((output + ending).c_str(), &status), 0) << ending;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << ending;
  }
  const std::string data = ReadText(output + ".dat");
  std::filesystem::remove(output + ".hea");
  SetRefusal(Refusal::None);
  EXPECT_EQ(NSTOutputTo(output.c_str(), WriteRule::CreateNew, kTemporaryFileMode),
            kNSTCannotCreate);
  EXPECT_EQ(LastRefusal(), Refusal::FileExists);
  EXPECT_EQ(ReadText(output + ".dat"), data);
  EXPECT_FALSE(std::filesystem::exists(output + ".hea")) << "nothing is left of the refused run";
}

}  // namespace
