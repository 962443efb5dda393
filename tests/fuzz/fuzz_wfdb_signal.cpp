// Fuzz harness: the format 16 and 212 readers with seeks. The input picks the record layout and
// a sequence of reads and seeks; the rest of it is the signal file. Every result is compared
// with a plain decoding of the whole file.
//
// Input: [format] [signals] [samples per frame] [frames lo] [frames hi] [frequency] [operations]
//        then 3 bytes per operation (kind, argument lo, argument hi), then the signal file.
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "wfdb/Record.h"

namespace {

constexpr size_t kControlBytes = 7;
constexpr int kMaxSignals = 16;
constexpr int kMaxFramesPerRead = 64;

struct Layout {
  int format;
  int signals;
  int samples[kMaxSignals];
  double gain[kMaxSignals];
  int baseline[kMaxSignals];
  int width;
  long declaredFrames;
  long frequency;
};

std::string HeaderText(const Layout& layout) {
  std::string text = "fuzz " + std::to_string(layout.signals) + " " +
                     std::to_string(layout.frequency) + " " +
                     std::to_string(layout.declaredFrames) + "\n";
  for (int i = 0; i < layout.signals; ++i) {
    text += "fuzz.dat " + std::to_string(layout.format);
    if (layout.samples[i] > 1) text += "x" + std::to_string(layout.samples[i]);
    text += " " + std::to_string(static_cast<int>(layout.gain[i])) + "(" +
            std::to_string(layout.baseline[i]) + ")/mV 12 0 0 0 0 s" + std::to_string(i) + "\n";
  }
  return text;
}

// Every sample of the file in stream order. A trailing partial sample is not one; of format 212, a
// final group of two bytes is its first sample, and one byte is nothing.
std::vector<int> DecodeAll(int format, const uint8_t* data, size_t size) {
  std::vector<int> samples;
  if (format == 16) {
    for (size_t i = 0; i + 1 < size; i += 2)
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8))));
  } else {
    auto signed12 = [](int raw) { return (raw & 0x800) != 0 ? raw - 0x1000 : raw; };
    for (size_t i = 0; i + 1 < size; i += 3) {
      samples.push_back(signed12(data[i] | ((data[i + 1] & 0x0F) << 8)));
      if (i + 2 < size) samples.push_back(signed12(data[i + 2] | ((data[i + 1] & 0xF0) << 4)));
    }
  }
  return samples;
}

class Reference {
 public:
  Reference(const Layout& layout, std::vector<int> samples, size_t fileSize)
      : m_layout(layout), m_samples(std::move(samples)), m_fileSize(fileSize) {
    m_frames = static_cast<int64_t>(m_samples.size()) / layout.width;
  }

  // A position past every frame: where a read that came up short leaves the stream.
  int64_t End() const { return m_frames + 1; }

  int64_t FramesLeft(int64_t position) const {
    return position < m_frames ? m_frames - position : 0;
  }

  // Sample k of signal i in frame f.
  int Raw(int64_t frame, int signal, int k) const {
    int64_t index = frame * m_layout.width + k;
    for (int j = 0; j < signal; ++j) index += m_layout.samples[j];
    return m_samples[static_cast<size_t>(index)];
  }

  // A frame mean with the format's "no sample" code among its samples has no value.
  bool Missing(int64_t frame, int signal) const {
    const int invalid = m_layout.format == 212 ? -2048 : -32768;
    for (int k = 0; k < m_layout.samples[signal]; ++k)
      if (Raw(frame, signal, k) == invalid) return true;
    return false;
  }

  double Physical(int64_t frame, int signal) const {
    if (Missing(frame, signal)) return std::nan("");
    double sum = 0;
    for (int k = 0; k < m_layout.samples[signal]; ++k)
      sum += (static_cast<double>(Raw(frame, signal, k)) - m_layout.baseline[signal]) /
             m_layout.gain[signal];
    return m_layout.samples[signal] == 1 ? sum : sum / m_layout.samples[signal];
  }

  int Adc(int64_t frame, int signal) const {
    if (Missing(frame, signal)) return m_layout.format == 212 ? -2048 : -32768;
    int64_t sum = 0;
    for (int k = 0; k < m_layout.samples[signal]; ++k) sum += Raw(frame, signal, k);
    return static_cast<int>(sum / m_layout.samples[signal]);
  }

  double AdcMean(int64_t frame, int signal) const {
    if (Missing(frame, signal)) return std::nan("");
    double sum = 0;
    for (int k = 0; k < m_layout.samples[signal]; ++k) sum += Raw(frame, signal, k);
    return sum / m_layout.samples[signal];
  }

  // The frame a seek lands on, or -1 when the seek must fail.
  int64_t SeekTarget(int position, bool inSeconds) const {
    int64_t frame;
    if (inSeconds) {
      const double duration = static_cast<double>(m_layout.declaredFrames) /
                              static_cast<double>(m_layout.frequency);
      if (static_cast<double>(position) > duration) position = 0;
      frame = static_cast<int64_t>(position) * m_layout.frequency;
    } else {
      frame = position > m_layout.declaredFrames ? 0 : position;
    }
    if (frame < 0) return -1;
    // Format 212 reads the group whose second sample is the target: at least the two bytes of
    // its first sample must be in the file.
    const int64_t sample = frame * m_layout.width;
    if (m_layout.format == 212 && sample % 2 != 0 &&
        sample / 2 * 3 + 2 > static_cast<int64_t>(m_fileSize))
      return -1;
    return frame;
  }

 private:
  const Layout& m_layout;
  std::vector<int> m_samples;
  size_t m_fileSize;
  int64_t m_frames;
};

bool Close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  Layout layout{};
  layout.format = (data[0] & 1) != 0 ? 212 : 16;
  layout.signals = 1 + data[1] % kMaxSignals;
  for (int i = 0; i < layout.signals; ++i) {
    layout.samples[i] = 1 + ((data[2] >> (2 * (i % 4))) & 3);
    layout.gain[i] = 100 + 50 * i;
    layout.baseline[i] = 3 * i - 5;
    layout.width += layout.samples[i];
  }
  layout.declaredFrames = static_cast<int16_t>(data[3] | (data[4] << 8));
  layout.frequency = data[5];
  const size_t operations = data[6] % 16;
  if (size < kControlBytes + 3 * operations) return 0;
  const uint8_t* script = data + kControlBytes;
  const uint8_t* file = script + 3 * operations;
  const size_t fileSize = size - kControlBytes - 3 * operations;

  static const std::string headerPath = fuzz::ScratchPath("fuzz.hea");
  fuzz::WriteFile(headerPath, HeaderText(layout));
  fuzz::WriteFile(fuzz::ScratchPath("fuzz.dat"), file, fileSize);
  WFDB_HEADER* header = WFDBReadHeader(const_cast<char*>(headerPath.c_str()));
  FUZZ_CHECK(header != nullptr && header->NumberOfSignals == layout.signals);
  FUZZ_CHECK(WFDBLoadSignal(fuzz::ScratchDirectory().c_str(), header));
  const SIGNAL_HANDLER* handler = GetSignalHandler(header);
  FUZZ_CHECK(handler != nullptr);

  const Reference reference(layout, DecodeAll(layout.format, file, fileSize), fileSize);
  int64_t position = 0;  // the frame the next read starts at
  std::vector<double> physical(kMaxFramesPerRead * kMaxSignals);
  std::vector<int> adc(kMaxFramesPerRead * kMaxSignals);

  for (size_t op = 0; op < operations; ++op) {
    const uint8_t kind = script[3 * op] % 6;
    const int argument = static_cast<int16_t>(script[3 * op + 1] | (script[3 * op + 2] << 8));
    const int count = 1 + (argument & 0xFFFF) % kMaxFramesPerRead;
    switch (kind) {
      case 0: {
        const int got = WFDBNextSample(header, physical.data(), count);
        FUZZ_CHECK(got == std::min<int64_t>(count, reference.FramesLeft(position)));
        for (int f = 0; f < got; ++f)
          for (int i = 0; i < layout.signals; ++i)
            FUZZ_CHECK(
                Close(physical[f * layout.signals + i], reference.Physical(position + f, i)));
        // A short read consumed what was left of the file.
        position = got == count ? position + got : std::max(position, reference.End());
        break;
      }
      case 1: {
        const int got = handler->NextSampleEx(header, adc.data(), count);
        FUZZ_CHECK(got == std::min<int64_t>(count, reference.FramesLeft(position)));
        for (int f = 0; f < got; ++f)
          for (int i = 0; i < layout.signals; ++i)
            FUZZ_CHECK(adc[f * layout.signals + i] == reference.Adc(position + f, i));
        position = got == count ? position + got : std::max(position, reference.End());
        break;
      }
      case 2:
      case 3: {
        const bool inSeconds = kind == 2;
        const int64_t target = reference.SeekTarget(argument, inSeconds);
        const bool moved =
            inSeconds ? WFDBSeek(header, argument) : handler->SeekEx(header, argument);
        FUZZ_CHECK(moved == (target >= 0));
        if (moved) position = target;
        break;
      }
      case 4: {
        const bool got = GetNextSampleWithoutDAC(header, physical.data());
        FUZZ_CHECK(got == (reference.FramesLeft(position) > 0));
        if (got) {
          for (int i = 0; i < layout.signals; ++i)
            FUZZ_CHECK(std::isnan(reference.AdcMean(position, i))
                           ? std::isnan(physical[i])
                           : std::fabs(physical[i] - reference.AdcMean(position, i)) < 1e-6);
          ++position;
        } else {
          position = std::max(position, reference.End());
        }
        break;
      }
      case 5:
        // A signal file that cannot be opened leaves the open one and its position alone.
        FUZZ_CHECK(!WFDBLoadSignal("/nonexistent-rheo-fuzz-directory", header));
        break;
    }
  }
  WFDBFreeHeader(header);
  return 0;
}
