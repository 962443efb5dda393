// Tests of the WFDB signal readers: sample decoding in formats 16 and 212, frames with several
// samples per signal, short files, positioning by frame and by second, the refused formats, the
// directory forms of WFDBLoadSignal and the files a header holds.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <unistd.h>
#include <vector>

#include "TempDir.h"
#include "wfdb/Annotation.h"
#include "wfdb/Record.h"

namespace {

struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
using Bytes = std::vector<unsigned char>;

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

HeaderPtr ReadHeaderText(const TempDir& dir, const std::string& text) {
  std::string path = dir.File("rec.hea");
  std::ofstream(path, std::ios::binary) << text;
  return HeaderPtr(WFDBReadHeader(path.data()));
}

// Writes rec.hea and rec.dat and opens the record's signal file.
HeaderPtr OpenRecord(const TempDir& dir, const std::string& headerText, const Bytes& data) {
  WriteFile(dir.File("rec.dat"), data);
  HeaderPtr header = ReadHeaderText(dir, headerText);
  if (header != nullptr && !WFDBLoadSignal(dir.Path().c_str(), header.get())) header.reset();
  return header;
}

// The encodings as published: 16-bit little-endian, and 12-bit pairs in 3 bytes.
Bytes Pack16(const std::vector<int>& samples) {
  Bytes bytes;
  for (int v : samples) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
  }
  return bytes;
}

// An odd last sample ends the file in a group of two bytes, the third one left out.
Bytes Pack212(const std::vector<int>& samples) {
  Bytes bytes;
  for (size_t i = 0; i < samples.size(); i += 2) {
    const int a = samples[i] & 0xFFF;
    const int b = i + 1 < samples.size() ? samples[i + 1] & 0xFFF : 0;
    bytes.push_back(static_cast<unsigned char>(a & 0xFF));
    bytes.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
    if (i + 1 < samples.size()) bytes.push_back(static_cast<unsigned char>(b & 0xFF));
  }
  return bytes;
}

std::vector<int> ReadAllEx(WFDB_HEADER* header) {
  std::vector<int> values;
  int frame[16];
  while (GetSignalHandler(header)->NextSampleEx(header, frame, 1) == 1) {
    values.insert(values.end(), frame, frame + header->NumberOfSignals);
  }
  return values;
}

int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// ---- decoding -----------------------------------------------------------------------------

TEST(SignalDecoding, SampleEncodingsOfBothFormats) {
  const struct {
    int format;
    Bytes bytes;
    std::vector<int> samples;
  } cases[] = {
      {212, {0x00, 0x08, 0x00}, {-2048, 0}},
      {212, {0xFF, 0xF7, 0xFF}, {2047, -1}},
      // The low nibble of the middle byte belongs to the first sample, the high one to the second.
      {212, {0x34, 0x12, 0x56}, {0x234, 0x156}},
      {16, {0xFF, 0xFF, 0x00, 0x80}, {-1, -32768}},
      {16, {0x34, 0x12, 0xFF, 0x7F}, {0x1234, 32767}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string format = std::to_string(c.format);
    HeaderPtr header = OpenRecord(
        dir, "rec 2 360 1\nrec.dat " + format + " 200\nrec.dat " + format + " 200\n", c.bytes);
    ASSERT_NE(header, nullptr);
    int adc[2] = {7, 7};
    ASSERT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), adc, 1), 1);
    EXPECT_EQ(adc[0], c.samples[0]) << c.format;
    EXPECT_EQ(adc[1], c.samples[1]) << c.format;

    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double physical[2];
    ASSERT_EQ(WFDBNextSample(header.get(), physical, 1), 1);
    // The format's "no sample" code (-2048 in 212, -32768 in 16) has no physical value.
    const int invalid = c.format == 212 ? -2048 : -32768;
    for (int i = 0; i < 2; ++i) {
      if (c.samples[i] == invalid) {
        EXPECT_TRUE(std::isnan(physical[i])) << c.format;
      } else {
        EXPECT_DOUBLE_EQ(physical[i], c.samples[i] / 200.0) << c.format;
      }
    }
    EXPECT_EQ(WFDBNextSample(header.get(), physical, 1), 0) << c.format;
  }
}

// Pairs of format 212 run on across signals and frames. Three signals and three frames make an
// odd sample count: the last sample ends the file in a two-byte group, or in a whole group padded
// with a sample that belongs to no frame.
TEST(SignalDecoding, Format212PairsRunAcrossSignalsAndFrames) {
  const std::vector<int> samples = {1, -2, 2047, -2048, 0, 100, -100, 5, -1};
  const Bytes twoByteEnd = Pack212(samples);
  ASSERT_EQ(twoByteEnd.size(), 14u);
  Bytes padded = twoByteEnd;
  padded.push_back(0x00);
  Bytes cut = twoByteEnd;
  cut.pop_back();  // a lone last byte holds no sample: the last frame is incomplete
  const struct {
    const char* what;
    Bytes bytes;
    size_t frames;
  } cases[] = {{"two-byte last group", twoByteEnd, 3}, {"padded last group", padded, 3},
               {"one byte left of the last group", cut, 2}};
  const std::string text = "rec 3 360 3\nrec.dat 212 200\nrec.dat 212 200\nrec.dat 212 200\n";
  for (const auto& c : cases) {
    TempDir dir;
    HeaderPtr header = OpenRecord(dir, text, c.bytes);
    ASSERT_NE(header, nullptr) << c.what;
    const std::vector<int> expected(samples.begin(),
                                    samples.begin() + static_cast<std::ptrdiff_t>(c.frames * 3));
    EXPECT_EQ(ReadAllEx(header.get()), expected) << c.what;

    // The physical reader, asked for more frames than there are.
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double values[12];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 4), static_cast<int>(c.frames)) << c.what;
    EXPECT_DOUBLE_EQ(values[c.frames * 3 - 1], expected.back() / 200.0) << c.what;

    // Frame 1 starts at sample 3, inside a group. Frame 3, the end of the record, starts inside
    // the last group, which must hold the sample before it.
    const SIGNAL_HANDLER* handler = GetSignalHandler(header.get());
    ASSERT_TRUE(handler->SeekEx(header.get(), 1)) << c.what;
    EXPECT_EQ(ReadAllEx(header.get()),
              std::vector<int>(expected.begin() + 3, expected.end())) << c.what;
    ASSERT_EQ(handler->SeekEx(header.get(), 3), c.frames == 3) << c.what;
    EXPECT_EQ(ReadAllEx(header.get()), std::vector<int>()) << c.what;
  }
}

TEST(SignalDecoding, PhysicalAndADCUnits) {
  TempDir dir;
  HeaderPtr header = OpenRecord(dir, "rec 2 360 1\nrec.dat 212 200 11 1024\nrec.dat 212 -50(-3)\n",
                                Pack212({1224, 97}));
  ASSERT_NE(header, nullptr);
  double values[2];
  ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1);
  EXPECT_DOUBLE_EQ(values[0], 1.0);
  EXPECT_DOUBLE_EQ(values[1], -2.0);
  ASSERT_TRUE(WFDBSeek(header.get(), 0));
  ASSERT_TRUE(GetNextSampleWithoutDAC(header.get(), values));
  EXPECT_DOUBLE_EQ(values[0], 1224);
  EXPECT_DOUBLE_EQ(values[1], 97);
  EXPECT_FALSE(GetNextSampleWithoutDAC(header.get(), values));
  EXPECT_FALSE(GetNextSampleWithoutDAC(header.get(), nullptr));
}

// Physical values follow the header as it stands at each call: a host may change a signal's
// gain, baseline or format between reads of frames already decoded.
TEST(SignalDecoding, PhysicalValuesFollowScalesChangedBetweenCalls) {
  TempDir dir;
  const std::vector<int> frames = {1224, 97, 1424, -2048, 824, 5, 1024, 6, 1224, 7, -2048, 8,
                                   1024, 9, 1024, 10};
  HeaderPtr header = OpenRecord(dir, "rec 2 360 8\nrec.dat 212 200 11 1024\nrec.dat 212 100\n",
                                Pack212(frames));
  ASSERT_NE(header, nullptr);
  struct Step {
    const char* what;
    void (*change)(WFDB_SIGNAL&);
    double expected[2];
    int signal = 0;  // whose line changes
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Step steps[] = {
      {"as read", [](WFDB_SIGNAL&) {}, {1.0, 0.97}},
      {"the same scale", [](WFDB_SIGNAL&) {}, {2.0, nan}},
      {"a new gain", [](WFDB_SIGNAL& s) { s.ADCGain = 400; }, {-0.5, 0.05}},
      {"a new baseline", [](WFDB_SIGNAL& s) { s.ADCBaseLine = 0; }, {2.56, 0.06}},
      {"a negative gain", [](WFDB_SIGNAL& s) { s.ADCGain = -400; }, {-3.06, 0.07}},
      // Format 212's no-sample code is a value in format 16.
      {"another format", [](WFDB_SIGNAL& s) { s.Format = 16; }, {5.12, 0.08}},
      {"the format back", [](WFDB_SIGNAL& s) { s.Format = 212; }, {-2.56, 0.09}},
      {"the second signal's baseline", [](WFDB_SIGNAL& s) { s.ADCBaseLine = 3; }, {-2.56, 0.07},
       1},
  };
  for (const Step& step : steps) {
    step.change(header->Signal[step.signal]);
    double values[2];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1) << step.what;
    for (int i = 0; i < 2; ++i) {
      if (std::isnan(step.expected[i])) {
        EXPECT_TRUE(std::isnan(values[i])) << step.what;
      } else {
        EXPECT_DOUBLE_EQ(values[i], step.expected[i]) << step.what << ", signal " << i;
      }
    }
  }
}

// Signal 0 has two samples in each frame (frame width 3): its value is their mean, truncated
// toward zero in ADC units.
TEST(SignalDecoding, SeveralSamplesPerFrameGiveTheirMean) {
  for (int format : {16, 212}) {
    TempDir dir;
    const std::vector<int> samples = {10, 21, 100, -10, -21, 200};
    const std::string f = std::to_string(format);
    HeaderPtr header = OpenRecord(dir,
                                  "rec 2 360 2\nrec.dat " + f + "x2 2(3)\nrec.dat " + f + " 4(-8)\n",
                                  format == 16 ? Pack16(samples) : Pack212(samples));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ReadAllEx(header.get()), (std::vector<int>{15, 100, -15, 200})) << format;

    ASSERT_TRUE(GetSignalHandler(header.get())->SeekEx(header.get(), 0));
    double physical[4];
    ASSERT_EQ(WFDBNextSample(header.get(), physical, 2), 2);
    EXPECT_DOUBLE_EQ(physical[0], ((10 - 3) / 2.0 + (21 - 3) / 2.0) / 2) << format;
    EXPECT_DOUBLE_EQ(physical[1], (100 + 8) / 4.0) << format;
    EXPECT_DOUBLE_EQ(physical[2], ((-10 - 3) / 2.0 + (-21 - 3) / 2.0) / 2) << format;
    EXPECT_DOUBLE_EQ(physical[3], (200 + 8) / 4.0) << format;

    // In ADC units the mean of the raw values comes back.
    ASSERT_TRUE(GetSignalHandler(header.get())->SeekEx(header.get(), 1));
    double adc[2];
    ASSERT_TRUE(GetNextSampleWithoutDAC(header.get(), adc));
    EXPECT_DOUBLE_EQ(adc[0], -15.5) << format;
    EXPECT_DOUBLE_EQ(adc[1], 200) << format;
  }
}

TEST(SignalDecoding, FramesWiderThanAReadBlockGiveTheirMean) {
  // 2500 samples a frame, more than a read takes at once; two whole frames and half a third.
  for (int format : {16, 212}) {
    TempDir dir;
    std::vector<int> samples;
    for (int f = 0; f < 3; ++f) {
      for (int k = 0; k < 1500; ++k) samples.push_back(k % 2 == 0 ? f + 1 : f + 3);
      for (int k = 0; k < 1000 && f < 2; ++k) samples.push_back(k % 2 == 0 ? -10 * f - 14 : -10 * f - 6);
    }
    const std::string f = std::to_string(format);
    HeaderPtr header = OpenRecord(dir, "rec 2 360 3\nrec.dat " + f + "x1500\nrec.dat " + f + "x1000\n",
                                  format == 16 ? Pack16(samples) : Pack212(samples));
    ASSERT_NE(header, nullptr);
    int values[6] = {0, 0, 0, 0, 99, 99};
    EXPECT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), values, 3), 2) << format;
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>{2, -10, 3, -20, 4, 99}))
        << format << ": the third frame's first signal is written, the frame not counted";
  }
}

TEST(SignalDecoding, ShortFilesEndTheStream) {
  TempDir dir;
  {
    // Format 212: five bytes end in a two-byte group holding a sample; of four bytes the last
    // holds none.
    const struct {
      Bytes bytes;
      int frames;
    } cases[] = {{{0x01, 0x20, 0x02, 0x03, 0x08}, 3}, {{0x01, 0x20, 0x02, 0x03}, 2}};
    for (const auto& c : cases) {
      HeaderPtr header = OpenRecord(dir, "rec 1 360 3\nrec.dat 212\n", c.bytes);
      ASSERT_NE(header, nullptr);
      double values[4] = {0, 0, 99, 99};
      EXPECT_EQ(WFDBNextSample(header.get(), values, 4), c.frames);
      EXPECT_DOUBLE_EQ(values[0], 1 / 200.0);
      EXPECT_DOUBLE_EQ(values[1], 0x202 / 200.0);
      EXPECT_EQ(values[2], c.frames == 3 ? -0x7FD / 200.0 : 99);
      EXPECT_EQ(values[3], 99);
      EXPECT_EQ(WFDBNextSample(header.get(), values, 3), 0);
    }
  }
  {
    // Three samples of a two-signal format-16 record, and an odd byte: one whole frame. The
    // value of the frame cut short stays where it was written but is not counted.
    HeaderPtr header = OpenRecord(dir, "rec 2 360 2\nrec.dat 16 1\nrec.dat 16 1\n",
                                  Bytes{1, 0, 2, 0, 3, 0, 4});
    ASSERT_NE(header, nullptr);
    double values[4] = {0, 0, 0, 99};
    EXPECT_EQ(WFDBNextSample(header.get(), values, 2), 1);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(values[3], 99);
  }
}

// ---- positioning ----------------------------------------------------------------------------

// The same eight samples in both formats: every frame number, including the odd ones that start
// inside a 212 group, the end of the record and a frame beyond it.
TEST(SignalPositioning, SeekExToEveryFrame) {
  const std::vector<int> samples = {100, -1, 2047, -2048, 5, 6, 7, -8};
  for (int format : {16, 212}) {
    TempDir dir;
    HeaderPtr header = OpenRecord(dir, "rec 1 360 8\nrec.dat " + std::to_string(format) + "\n",
                                  format == 16 ? Pack16(samples) : Pack212(samples));
    ASSERT_NE(header, nullptr);
    const SIGNAL_HANDLER* handler = GetSignalHandler(header.get());
    for (int target = 0; target <= 9; ++target) {
      // Read one sample first, so that a held-back 212 sample would show if the seek kept it.
      int first;
      handler->SeekEx(header.get(), 0);
      handler->NextSampleEx(header.get(), &first, 1);
      ASSERT_TRUE(handler->SeekEx(header.get(), target)) << format << " frame " << target;
      const size_t from = target > 8 ? 0 : static_cast<size_t>(target);
      EXPECT_EQ(ReadAllEx(header.get()), std::vector<int>(samples.begin() + from, samples.end()))
          << format << " frame " << target;
    }
    EXPECT_FALSE(handler->SeekEx(header.get(), -1)) << format;
  }
}

TEST(SignalPositioning, SeekBySeconds) {
  // Two frames per second, eight frames: four seconds.
  const std::vector<int> samples = {10, 11, 12, 13, 14, 15, 16, 17};
  for (int format : {16, 212}) {
    TempDir dir;
    HeaderPtr header = OpenRecord(dir, "rec 1 2 8\nrec.dat " + std::to_string(format) + " 1\n",
                                  format == 16 ? Pack16(samples) : Pack212(samples));
    ASSERT_NE(header, nullptr);
    double value;
    const struct {
      int seconds;
      int next;  // first sample delivered, or -1 at the end
    } cases[] = {{1, 12}, {3, 16}, {4, -1}, {5, 10}, {0, 10}, {INT_MAX, 10}};
    for (const auto& c : cases) {
      ASSERT_TRUE(WFDBSeek(header.get(), c.seconds)) << format << " " << c.seconds;
      if (c.next < 0) {
        EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 0) << format;
      } else {
        ASSERT_EQ(WFDBNextSample(header.get(), &value, 1), 1) << format << " " << c.seconds;
        EXPECT_EQ(value, c.next) << format << " " << c.seconds;
      }
    }
    // A failed seek leaves the reader where it was, a held-back 212 sample included.
    ASSERT_TRUE(WFDBSeek(header.get(), 1));
    ASSERT_EQ(WFDBNextSample(header.get(), &value, 1), 1);
    EXPECT_FALSE(WFDBSeek(header.get(), -1)) << format;
    ASSERT_EQ(WFDBNextSample(header.get(), &value, 1), 1);
    EXPECT_EQ(value, 13) << format;
  }
}

TEST(SignalPositioning, SeekIntoAGroupOfSeveralSignals) {
  // Three signals at one frame per second: second 1 starts at sample 3, the second of a group.
  const std::vector<int> samples = {1, 2, 3, 4, 5, 6, 7, 8};
  TempDir dir;
  HeaderPtr header = OpenRecord(
      dir, "rec 3 1 2\nrec.dat 212\nrec.dat 212\nrec.dat 212\n", Pack212(samples));
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBSeek(header.get(), 1));
  EXPECT_EQ(ReadAllEx(header.get()), (std::vector<int>{4, 5, 6}));
}

TEST(SignalPositioning, OffsetsTooLargeToRepresentFail) {
  TempDir dir;
  HeaderPtr header = OpenRecord(
      dir,
      "rec 2 2147483647 2147483647\nrec.dat 16x2147483647\nrec.dat 16x2147483647\n",
      Pack16({1, 2}));
  ASSERT_NE(header, nullptr);
  // Within the record (one second long), but the byte offset of either is beyond 63 bits.
  EXPECT_FALSE(GetSignalHandler(header.get())->SeekEx(header.get(), INT_MAX));
  EXPECT_FALSE(WFDBSeek(header.get(), 1));
  EXPECT_TRUE(WFDBSeek(header.get(), 0));
}

// ---- interleaved reads ------------------------------------------------------------------------

// Values compared bit for bit, so that NaN (no sample) equals NaN.
std::vector<uint64_t> Bits(const std::vector<double>& values) {
  std::vector<uint64_t> bits(values.size());
  if (!values.empty()) std::memcpy(bits.data(), values.data(), sizeof(double) * values.size());
  return bits;
}

// The reading as the rules give it, for records longer than the readers' blocks: the decoded
// samples, a position in them, and frames as the physical and the integer reader make them.
class ReferenceReader {
 public:
  ReferenceReader(std::vector<int> samples, std::vector<int> perFrame, std::vector<double> gain,
                  std::vector<int> base, int invalid)
      : m_samples(std::move(samples)), m_perFrame(std::move(perFrame)), m_gain(std::move(gain)),
        m_base(std::move(base)), m_invalid(invalid) {
    for (int n : m_perFrame) m_width += static_cast<size_t>(n);
  }

  // Frames a read of count gives; a frame cut short is consumed.
  int Frames(int count) const {
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(count), (m_samples.size() - m_position) / m_width));
  }
  void Consume(int count) {
    const int frames = Frames(count);
    m_position = frames < count ? m_samples.size() : m_position + static_cast<size_t>(count) * m_width;
  }
  template <class Value>
  std::vector<Value> Values(int frames) const {
    std::vector<Value> values;
    size_t k = m_position;
    for (int f = 0; f < frames; ++f) {
      for (size_t i = 0; i < m_perFrame.size(); ++i) {
        double physical = 0;
        int64_t adc = 0;
        bool missing = false;
        for (int n = 0; n < m_perFrame[i]; ++n, ++k) {
          physical += (static_cast<double>(m_samples[k]) - m_base[i]) / m_gain[i];
          adc += m_samples[k];
          missing = missing || m_samples[k] == m_invalid;
        }
        // A frame with a "no sample" code among its samples has no value.
        if constexpr (std::is_same_v<Value, double>) {
          values.push_back(missing ? std::numeric_limits<double>::quiet_NaN()
                                   : m_perFrame[i] == 1 ? physical : physical / m_perFrame[i]);
        } else {
          values.push_back(missing ? m_invalid : static_cast<int>(adc / m_perFrame[i]));
        }
      }
    }
    return values;
  }
  void SeekFrame(size_t frame) { m_position = frame * m_width; }
  size_t Signals() const { return m_perFrame.size(); }

 private:
  std::vector<int> m_samples;
  std::vector<int> m_perFrame;
  std::vector<double> m_gain;
  std::vector<int> m_base;
  int m_invalid;
  size_t m_width = 0;
  size_t m_position = 0;
};

// Physical and integer reads of every size, seeks by frame and by second, in one stream: each read
// gives what a reader that started afresh at that position gives, across the readers' blocks, the
// held-back 212 sample and the end of the stream.
TEST(SignalInterleaving, ReadsAndSeeksInAnyOrderGiveTheReferenceDecode) {
  struct Record {
    const char* what;
    int format;
    std::vector<int> perFrame;
    size_t frames;  // in the file; the header says frames + 10, so that a seek can fail
  };
  const Record records[] = {
      {"212, two signals", 212, {1, 1}, 5000},
      {"212, three signals, odd sample count", 212, {1, 1, 1}, 2731},
      {"212, one signal", 212, {1}, 9001},
      {"212, two samples and one", 212, {2, 1}, 2901},
      {"16, two signals", 16, {1, 1}, 4500},
      {"16, one and three samples", 16, {1, 3}, 1777},
  };
  enum Op { kNext, kNextEx, kSeekEx, kSeek };
  for (const Record& r : records) {
    std::vector<int> samples;
    uint32_t seed = 12345;
    const size_t width = static_cast<size_t>(std::accumulate(r.perFrame.begin(), r.perFrame.end(), 0));
    for (size_t k = 0; k < r.frames * width; ++k) {
      seed = seed * 1664525u + 1013904223u;
      samples.push_back(static_cast<int>(seed >> 20) - 2048);  // 12 bits, both signs
    }
    std::string text = "rec " + std::to_string(r.perFrame.size()) + " 100 " + std::to_string(r.frames + 10) + "\n";
    std::vector<double> gain;
    std::vector<int> base;
    for (size_t i = 0; i < r.perFrame.size(); ++i) {
      gain.push_back(i % 2 == 0 ? 200.0 : -37.5);
      base.push_back(static_cast<int>(i * 300) - 7);
      text += "rec.dat " + std::to_string(r.format);
      if (r.perFrame[i] > 1) text.append("x").append(std::to_string(r.perFrame[i]));
      text += i % 2 == 0 ? " 200(" : " -37.5(";
      text += std::to_string(base[i]) + ")\n";
    }
    TempDir dir;
    HeaderPtr header = OpenRecord(dir, text, r.format == 16 ? Pack16(samples) : Pack212(samples));
    ASSERT_NE(header, nullptr) << r.what;
    const SIGNAL_HANDLER* handler = GetSignalHandler(header.get());
    ReferenceReader reference(samples, r.perFrame, gain, base, r.format == 212 ? -2048 : -32768);

    // Fixed steps first (block ends, the end of the stream, a seek that fails), then a seeded walk.
    std::vector<std::pair<Op, int>> steps = {
        {kNext, 1},     {kNextEx, 1},    {kNext, 2047},  {kNextEx, 3}, {kNext, 1},
        {kSeekEx, 3},   {kNextEx, 1},    {kNext, 4096},  {kSeek, 1},   {kNext, 360},
        {kSeekEx, static_cast<int>(r.frames) - 1},     {kNext, 5},    {kNextEx, 1},
        {kSeekEx, static_cast<int>(r.frames) + 7},     {kNextEx, 2},
        {kSeekEx, static_cast<int>(r.frames) + 8},     {kNext, 3},    {kSeek, 1000000},
        {kNextEx, 7},   {kNext, 1}};
    const int sizes[] = {1, 1, 1, 2, 7, 360, 1000, 3000};
    for (int k = 0; k < 400; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const Op op = static_cast<Op>((seed >> 8) % 10 < 8 ? (seed >> 8) % 2 : 2 + (seed >> 12) % 2);
      const int argument = op == kSeekEx ? static_cast<int>((seed >> 4) % (r.frames + 1))
                           : op == kSeek ? static_cast<int>((seed >> 4) % (r.frames / 100 + 1))
                                         : sizes[(seed >> 16) % 8];
      steps.emplace_back(op, argument);
    }
    for (size_t s = 0; s < steps.size(); ++s) {
      const auto [op, argument] = steps[s];
      const std::string where = std::string(r.what) + ", step " + std::to_string(s);
      if (op == kNext || op == kNextEx) {
        const int frames = reference.Frames(argument);
        std::vector<double> physical(static_cast<size_t>(argument) * reference.Signals());
        std::vector<int> adc(physical.size());
        if (op == kNext) {
          ASSERT_EQ(WFDBNextSample(header.get(), physical.data(), argument), frames) << where;
          physical.resize(static_cast<size_t>(frames) * reference.Signals());
          ASSERT_EQ(Bits(physical), Bits(reference.Values<double>(frames))) << where;
        } else {
          ASSERT_EQ(handler->NextSampleEx(header.get(), adc.data(), argument), frames) << where;
          adc.resize(static_cast<size_t>(frames) * reference.Signals());
          ASSERT_EQ(adc, reference.Values<int>(frames)) << where;
        }
        reference.Consume(argument);
      } else {
        // Past the file's end only a 212 seek into a group fails, and then changes nothing.
        const auto frame = static_cast<size_t>(op == kSeek ? argument * 100 : argument);
        const bool beyondHeader = frame > r.frames + 10;
        const size_t target = beyondHeader ? 0 : frame;
        const bool fails = r.format == 212 && target > r.frames && target * width % 2 != 0;
        const bool done = op == kSeek ? WFDBSeek(header.get(), argument)
                                      : handler->SeekEx(header.get(), argument);
        ASSERT_EQ(done, !fails) << where;
        if (done) reference.SeekFrame(std::min(target, r.frames));
      }
    }
  }
}

// ---- readable records -------------------------------------------------------------------------

TEST(SignalReadable, OnlyOpenRecordsInFormats16And212) {
  TempDir dir;
  {
    HeaderPtr header = OpenRecord(dir, "rec 1 360 2\nrec.dat 80 200\n", Bytes{1, 2, 3, 4});
    ASSERT_NE(header, nullptr);
    EXPECT_NE(GetSignalFile(header.get()), nullptr);
    EXPECT_EQ(GetSignalHandler(header.get()), nullptr);
    EXPECT_EQ(IsReadableHeader(header.get()), 0);
    double values[2] = {42, 42};
    EXPECT_EQ(WFDBNextSample(header.get(), values, 2), 0);
    EXPECT_EQ(values[0], 42);
    EXPECT_FALSE(WFDBSeek(header.get(), 0));
  }
  {
    // Parsed but not opened.
    HeaderPtr header = ReadHeaderText(dir, "rec 1 360 2\nrec.dat 16\n");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(GetSignalHandler(header.get()), &g_SignalHandler16);
    EXPECT_EQ(GetSignalFile(header.get()), nullptr);
    EXPECT_EQ(IsReadableHeader(header.get()), 0);
    double value;
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 0);
    EXPECT_FALSE(WFDBSeek(header.get(), 0));
    EXPECT_EQ(GetSignalHandler(header.get())->NextSample(header.get(), &value, 1), 0);
    EXPECT_FALSE(GetSignalHandler(header.get())->SeekEx(header.get(), 0));
  }
  {
    HeaderPtr header = OpenRecord(dir, "rec 1 360 2\nrec.dat 212\n", Pack212({1, 2}));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(GetSignalHandler(header.get()), &g_SignalHandler212);
    EXPECT_NE(IsReadableHeader(header.get()), 0);
    double value;
    EXPECT_EQ(WFDBNextSample(header.get(), nullptr, 1), 0);
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 0), 0);
    EXPECT_EQ(WFDBNextSample(header.get(), &value, -1), 0);
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 1);
  }
  {
    // No signals at all: nothing to open, nothing to read.
    HeaderPtr header = ReadHeaderText(dir, "rec 0 360 2\n");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(GetSignalHandler(header.get()), nullptr);
    EXPECT_FALSE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
  }
  EXPECT_EQ(GetSignalHandler(nullptr), nullptr);
  EXPECT_EQ(IsReadableHeader(nullptr), 0);
  EXPECT_EQ(WFDBNextSample(nullptr, nullptr, 1), 0);
  EXPECT_FALSE(WFDBSeek(nullptr, 0));
}

// ---- opening and releasing files ----------------------------------------------------------------

TEST(SignalFile, DirectoryForms) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("rec"));
  WriteFile(dir.File("rec/100.dat"), Pack16({5, 6}));
  WriteFile(dir.File("100.dat"), Pack16({7, 8}));
  HeaderPtr header = ReadHeaderText(dir, "100 1 360 2\n100.dat 16 1\n");
  ASSERT_NE(header, nullptr);

  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const struct {
    std::string directory;
    double first;
  } cases[] = {{"rec", 5}, {"rec/", 5}, {"", 7}, {dir.Path(), 7}, {dir.Path() + "/rec/", 5}};
  for (const auto& c : cases) {
    EXPECT_TRUE(WFDBLoadSignal(c.directory.c_str(), header.get())) << c.directory;
    double value = 0;
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 1) << c.directory;
    EXPECT_EQ(value, c.first) << c.directory;
  }
  // A directory without the file fails and keeps the file open before, at its position.
  EXPECT_FALSE(WFDBLoadSignal("nowhere", header.get()));
  EXPECT_FALSE(WFDBLoadSignal(nullptr, header.get()));
  EXPECT_FALSE(WFDBLoadSignal("rec", nullptr));
  double value = 0;
  EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 1);
  EXPECT_EQ(value, 6);
  ASSERT_EQ(chdir(previous), 0);
}

// A record opened by its header's path: the signal file beside the header, and the annotation
// file named after the record line's name, only when asked for and present.
TEST(SignalFile, OpenRecordByItsHeaderPath) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("db"));
  std::ofstream(dir.File("db/file.hea")) << "rec 1 360 2\nrec.dat 16 1\n";
  WriteFile(dir.File("db/rec.dat"), Pack16({7, 8}));
  WriteFile(dir.File("db/rec.atr"), Bytes{0, 0});
  std::ofstream(dir.File("db/bare.hea")) << "bare 1 360 2\nbare.dat 16 1\n";
  std::ofstream(dir.File("db/nodata.hea")) << "nodata 1 360 2\nnodata.dat 16\n";
  std::ofstream(dir.File("db/junk.hea")) << "junk\n";
  WriteFile(dir.File("db/bare.dat"), Pack16({9}));

  const int before = OpenDescriptors();
  const struct {
    std::string path;
    bool annotations;
    bool opened, annotated;
    double first;
  } cases[] = {
      {dir.File("db/file.hea"), true, true, true, 7},
      {dir.File("db/file.hea"), false, true, false, 7},
      {dir.File("db") + "//file.hea", true, true, true, 7},
      {dir.File("db/bare.hea"), true, true, false, 9},  // no bare.atr: read without annotations
      {dir.File("db/nodata.hea"), true, false, false, 0},
      {dir.File("db/junk.hea"), true, false, false, 0},
      {dir.File("db/missing.hea"), true, false, false, 0},
  };
  for (const auto& c : cases) {
    HeaderPtr header(::OpenRecord(c.path, c.annotations));
    ASSERT_EQ(header != nullptr, c.opened) << c.path;
    if (header == nullptr) continue;
    EXPECT_EQ(GetAnnotationFile(header.get()) != nullptr, c.annotated) << c.path;
    double value = 0;
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 1) << c.path;
    EXPECT_EQ(value, c.first) << c.path;
  }
  // A bare file name is in the current directory.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.File("db").c_str()), 0);
  HeaderPtr header(::OpenRecord("file.hea", true));
  const bool opened = header != nullptr && GetAnnotationFile(header.get()) != nullptr;
  header.reset();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(OpenDescriptors(), before) << "every refused record released what it opened";
}

TEST(SignalFile, ReopeningAndReleasingCloseTheFiles) {
  TempDir dir;
  WriteFile(dir.File("rec.atr"), Bytes{0, 0});
  const int before = OpenDescriptors();
  HeaderPtr header = OpenRecord(dir, "rec 1 360 2\nrec.dat 16\n", Pack16({1, 2}));
  ASSERT_NE(header, nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
  ASSERT_TRUE(WFDBLoadAnnotation(dir.File("rec.atr").c_str(), header.get()));
  EXPECT_NE(GetAnnotationFile(header.get()), nullptr);
  EXPECT_EQ(OpenDescriptors(), before + 2);
  header.reset();
  EXPECT_EQ(OpenDescriptors(), before);
  // Releasing nothing is harmless.
  WFDBFreeHeader(nullptr);
  WFDBMemFree(nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
