// Noise stress test: mixes a clean record with scaled noise records into a new WFDB record, five
// clean minutes first, then two-minute noisy and clean stretches in turn, each noise record
// scaled to its signal-to-noise ratio against the signal's measured amplitude.
#include "wfdb/Nst.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/FileHelpers.h"
#include "wfdb/FrameReader.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

StringA g_strSignalFilePath;
StringA g_strOutputFilePath;
std::vector<NOISE_ITEM> g_vecNoiseItem;

namespace {

constexpr int64_t kLeadInSeconds = 300;
constexpr int64_t kStretchSeconds = 120;
constexpr double kGainFactor = 1.4142135623730951 / 4.0;
constexpr double kDecibelDivisor = -20.0;
constexpr size_t kMaxRecordName = 15;
constexpr int kOutputFormat = 212;

// Frames in the given number of seconds, saturating for a frequency no record can have.
int64_t FramesIn(int64_t seconds, int64_t frequency) {
  int64_t frames;
  return __builtin_mul_overflow(seconds, frequency, &frames) ? INT64_MAX : frames;
}

// Opens the record that path names (its header is the path, with ".hea" appended unless the path
// holds it) and, when asked, its annotations. Null unless the record can be read frame by frame.
WFDB_HEADER* OpenMixedRecord(const std::string& path, bool withAnnotations) {
  const std::string headerPath = path.find(".hea") == std::string::npos ? path + ".hea" : path;
  WFDB_HEADER* header = OpenRecord(headerPath, withAnnotations);
  // A record without a positive frequency would give stretches of no frames that never end.
  if (header != nullptr && (!IsReadableHeader(header) || header->SamplingFrequency <= 0)) {
    WFDBFreeHeader(header);
    return nullptr;
  }
  return header;
}

// The record name that the output files are written under: the path's file name, which must
// already be a valid record name (at most 15 characters, no '.'), else empty.
std::string OutputRecordName(const std::string& outputPath) {
  const char* fileName = PathFindFileName(outputPath.c_str());
  const size_t length = std::strlen(fileName);
  if (length == 0 || length > kMaxRecordName || std::strpbrk(fileName, "./") != nullptr) {
    return std::string();
  }
  return std::string(fileName, length);
}

// The round trip through physical units in GetNextSampleWithoutDAC can leave an ADC value a
// rounding error away from the integer it stands for (or from a multiple of 1/n, for the mean of
// n samples per frame); snapping restores it, so that truncation cannot move a value by a unit.
double SnapToADC(double value, int samplesPerFrame) {
  const double n = samplesPerFrame > 0 ? samplesPerFrame : 1;
  return std::nearbyint(value * n) / n;
}

// Truncation toward zero that stays defined for values far outside any record's range.
constexpr double kIntegerLimit = 4.0e18;

[[gnu::noinline]] int64_t IntegerPartOutside(double value) {
  if (std::isnan(value)) return 0;
  return value > 0 ? static_cast<int64_t>(kIntegerLimit) : -static_cast<int64_t>(kIntegerLimit);
}

// NaN fails both comparisons, and goes out of line with the values beyond the limit.
inline int64_t IntegerPart(double value) {
  if (value > -kIntegerLimit && value < kIntegerLimit) return static_cast<int64_t>(value);
  return IntegerPartOutside(value);
}

// Everything a run opens, released on every way out of it; output files not committed are
// removed.
struct RunResources {
  WFDB_HEADER* pSignal = nullptr;
  COutputFile data;
  COutputFile header;

  RunResources() = default;
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
  ~RunResources() {
    WFDBFreeHeader(pSignal);
    for (NOISE_ITEM& item : g_vecNoiseItem) {
      WFDBFreeHeader(item.WFDBHeader);
      item.WFDBHeader = nullptr;
    }
  }
};

// Full gain of one noise item for every signal of the signal record: signal i is paired with
// noise signal i modulo the noise record's signal count.
int ComputeRatio(WFDB_HEADER* pSignal, NOISE_ITEM& item) {
  (void)WFDBSeek(pSignal, 0);
  (void)WFDBSeek(item.WFDBHeader, 0);
  int signals = 0, noises = 0;
  double* signal = WFDBSignalAmplitude(pSignal, &signals);
  double* noise = WFDBSignalAmplitude(item.WFDBHeader, &noises);
  int result = signal != nullptr && noise != nullptr ? kNSTDone : kNSTCannotOpen;
  if (result == kNSTDone) {
    const double scale = std::pow(10.0, item.SignalNoiseRatio / kDecibelDivisor) * kGainFactor;
    item.Ratio.assign(static_cast<size_t>(signals), 0.0);
    for (int i = 0; i < signals && result == kNSTDone; ++i) {
      const double amplitude = noise[i % noises];
      if (amplitude == 0.0) {
        result = kNSTSilentNoise;
      } else {
        item.Ratio[static_cast<size_t>(i)] = signal[i] * scale / amplitude;
      }
    }
  }
  WFDBMemFree(signal);
  WFDBMemFree(noise);
  (void)WFDBSeek(pSignal, 0);
  (void)WFDBSeek(item.WFDBHeader, 0);
  return result;
}

// What a frame value v of a signal of one sample per frame becomes through the physical round
// trip (v as the physical reader converts it, turned back to ADC units and snapped): a function
// of v alone, so each value's is worked out once, the first time it occurs.
class SnappedValues {
 public:
  // The 4096 values of 12 bits are few enough to work out at once.
  SnappedValues(const WFDB_SIGNAL& signal, int lowest, size_t count)
      : m_signal(signal), m_lowest(lowest), m_count(count), m_value(new double[count]),
        m_known(count, 0) {
    if (count <= 4096) {
      for (size_t k = 0; k < count; ++k) {
        m_value[k] = Compute(static_cast<int>(lowest + static_cast<int64_t>(k)));
      }
      m_known.assign(count, 1);
      m_complete = true;
    }
  }

  // frames values at stride apart from in to out.
  void Snap(const int* in, double* out, size_t frames, size_t stride) {
    size_t f = 0;
    if (m_complete) {
      const int64_t lowest = m_lowest;
      const size_t count = m_count;
      const double* const value = m_value.get();
      for (; f < frames; ++f) {
        const auto k = static_cast<size_t>(static_cast<int64_t>(in[f * stride]) - lowest);
        if (k >= count) break;  // none from a reader of this width; SnapEach takes it
        out[f * stride] = value[k];
      }
    }
    SnapEach(in + f * stride, out + f * stride, frames - f, stride);
  }

 private:
  // Out of line, so that Snap's loop keeps its registers.
  [[gnu::noinline]] void SnapEach(const int* in, double* out, size_t frames, size_t stride) {
    const int64_t lowest = m_lowest;
    const size_t count = m_count;
    double* const value = m_value.get();
    uint8_t* const known = m_known.data();
    for (size_t f = 0; f < frames; ++f, in += stride, out += stride) {
      const auto k = static_cast<size_t>(static_cast<int64_t>(*in) - lowest);
      if (k >= count) {
        *out = Compute(*in);
        continue;
      }
      if (known[k] == 0) {
        value[k] = Compute(*in);
        known[k] = 1;
      }
      *out = value[k];
    }
  }

  // Out of line: it is rare, and would crowd Snap's loop.
  [[gnu::noinline]] double Compute(int v) const {
    if (v == InvalidCodeOf(m_signal)) return kNoSample;  // as the reader gives it: no value
    const double physical = 0.0 + PhysicalValue(m_signal, v);  // as the reader gives it
    return SnapToADC(physical * m_signal.ADCGain + m_signal.ADCBaseLine,
                     m_signal.SamplesPerFrame);
  }

  const WFDB_SIGNAL& m_signal;
  int64_t m_lowest;
  size_t m_count;
  std::unique_ptr<double[]> m_value;  // valid where m_known is set
  std::vector<uint8_t> m_known;
  bool m_complete = false;  // every value worked out
};

// The frames of a record in ADC units as GetNextSampleWithoutDAC gives them, snapped, read a
// block at a time: one read per frame cost more than the mixing. A record of one sample per
// signal and frame is read as its integer values, each snapped once (SnappedValues); others go
// through the physical values. A record that ends is started over only when asked (Rewind),
// after its last whole frame, as frame by frame. A repeating record's integer values are kept
// from its first pass, up to kMaxKeptValues, and given again from memory after each rewind: a
// noise record is read once, not once per pass.
class FrameSource {
 public:
  FrameSource(WFDB_HEADER* pHeader, bool repeating)
      : m_pHeader(pHeader),
        m_signals(static_cast<size_t>(pHeader->NumberOfSignals > 0 ? pHeader->NumberOfSignals : 0)),
        m_keeping(repeating) {
    bool single = true;
    for (size_t i = 0; i < m_signals; ++i) single = single && pHeader->Signal[i].SamplesPerFrame <= 1;
    // The integer values the reader can give: 12 bits in format 212, 16 in format 16. Records of
    // so many signals that their tables would be large take the physical path.
    const bool narrow = m_signals > 0 && pHeader->Signal[0].Format == 212;
    const size_t values = narrow ? 4096 : 65536;
    constexpr size_t kMaxTableValues = size_t{1} << 20;
    if (single && m_signals <= kMaxTableValues / values) {
      for (size_t i = 0; i < m_signals; ++i) {
        m_snapped.emplace_back(pHeader->Signal[i], narrow ? -2048 : -32768, values);
      }
      m_adc.resize(m_signals * kBlockFrames);
    } else {
      m_block.resize(m_signals * kBlockFrames);
    }
  }

  // Up to count frames into frames; fewer only where the record ends. With lastOnly only the
  // last frame taken is worked out (the others are passed over, their places left as they were).
  size_t Take(double* frames, size_t count, bool lastOnly = false) {
    size_t taken = 0;
    while (taken < count && (m_next < m_count || Refill())) {
      const size_t n = std::min(count - taken, m_count - m_next);
      // Each pass's last frame is worked out, so the last one taken is whatever ends the record.
      const size_t over = lastOnly ? n - 1 : 0;
      double* out = frames + (taken + over) * m_signals;
      if (!m_adc.empty()) {
        const int* from = m_codes + (m_next + over) * m_signals;
        for (size_t i = 0; i < m_signals; ++i) {
          m_snapped[i].Snap(from + i, out + i, n - over, m_signals);
        }
      } else {
        const double* from = m_block.data() + (m_next + over) * m_signals;
        for (size_t k = 0; k < (n - over) * m_signals; k += m_signals) {
          for (size_t i = 0; i < m_signals; ++i) {
            const WFDB_SIGNAL& signal = m_pHeader->Signal[i];
            out[k + i] = SnapToADC(from[k + i] * signal.ADCGain + signal.ADCBaseLine,
                                   signal.SamplesPerFrame);
          }
        }
      }
      m_next += n;
      taken += n;
    }
    return taken;
  }

  // The same for a record that starts over where it ends: fewer only when it cannot.
  size_t TakeRepeating(double* frames, size_t count, bool lastOnly = false) {
    size_t taken = Take(frames, count, lastOnly);
    while (taken < count) {
      if (!Rewind()) break;
      const size_t more = Take(frames + taken * m_signals, count - taken, lastOnly);
      if (more == 0) break;
      taken += more;
    }
    return taken;
  }

  size_t Signals() const { return m_signals; }

  // The record placed at its start as the reader places it (so a record that cannot be placed
  // ends the mix as before); a kept first pass is then given again from memory.
  bool Rewind() {
    m_next = m_count = 0;
    const bool placed = WFDBSeek(m_pHeader, 0);
    m_replayFrom = placed && m_kept ? 0 : kNotReplaying;
    return placed;
  }

 private:
  static constexpr size_t kBlockFrames = 512;
  // 16 MB of int: a two-signal record of 360 frames/s for three hours.
  static constexpr size_t kMaxKeptValues = size_t{1} << 22;
  static constexpr size_t kNotReplaying = SIZE_MAX;

  bool Refill() {
    m_next = 0;
    if (m_adc.empty()) {
      const int got = WFDBNextSample(m_pHeader, m_block.data(), static_cast<int>(kBlockFrames));
      m_count = got > 0 ? static_cast<size_t>(got) : 0;
      return m_count > 0;
    }
    if (m_replayFrom != kNotReplaying) {
      // The whole kept pass at once: nothing to read.
      const size_t frames = m_signals > 0 ? m_keptValues.size() / m_signals : 0;
      m_codes = m_keptValues.data() + m_replayFrom * m_signals;
      m_count = frames - m_replayFrom;
      m_replayFrom = frames;
      return m_count > 0;
    }
    const int got = GetSignalHandler(m_pHeader)->NextSampleEx(m_pHeader, m_adc.data(),
                                                              static_cast<int>(kBlockFrames));
    m_codes = m_adc.data();
    m_count = got > 0 ? static_cast<size_t>(got) : 0;
    if (m_keeping) Keep();
    return m_count > 0;
  }

  // Adds the block just read to the first pass, which is whole once the record ended.
  void Keep() {
    const size_t values = m_count * m_signals;
    if (m_count == 0) {
      m_kept = true;
      m_keeping = false;
    } else if (m_keptValues.size() + values > kMaxKeptValues) {
      std::vector<int>().swap(m_keptValues);  // too long: read again on each pass
      m_keeping = false;
    } else {
      m_keptValues.insert(m_keptValues.end(), m_adc.begin(),
                           m_adc.begin() + static_cast<std::ptrdiff_t>(values));
    }
  }

  WFDB_HEADER* m_pHeader;
  size_t m_signals;
  std::vector<SnappedValues> m_snapped;  // per signal, for a record of one sample per frame
  std::vector<int> m_adc;                // its frames' integer values, as read
  std::vector<double> m_block;           // or the physical values of the others
  const int* m_codes = nullptr;          // the integer values of the frames at hand
  size_t m_next = 0, m_count = 0;        // of the frames at hand
  bool m_keeping;                        // the first pass is being kept
  bool m_kept = false;                   // and is whole
  std::vector<int> m_keptValues;
  size_t m_replayFrom = kNotReplaying;   // the kept frame the next refill gives from
};

// Mixes a block of frames at a time: the signal's and every noise record's frames, then each
// value as frame by frame, in the same order of operations.
class Mixer {
 public:
  Mixer(WFDB_HEADER* pSignal, SignalFileWriter& writer)
      : m_pSignal(pSignal),
        m_signals(static_cast<size_t>(pSignal->NumberOfSignals)),
        m_input(m_signals),
        m_output(m_signals),
        m_offset(m_signals),
        m_writer(writer),
        m_source(pSignal, false),
        m_frames(m_signals * kMixFrames),
        m_values(m_signals * kMixFrames) {
    m_noise.reserve(g_vecNoiseItem.size());
    for (NOISE_ITEM& item : g_vecNoiseItem) {
      m_noise.emplace_back(item.WFDBHeader, true);
      m_noiseFrames.emplace_back(m_noise.back().Signals() * kMixFrames);
    }
    m_terms.resize(g_vecNoiseItem.size());
  }

  // Mixes up to frames frames; false when the signal or a noise record ran out first.
  bool Mix(int64_t frames) {
    while (frames > 0) {
      const size_t wanted = static_cast<size_t>(std::min<int64_t>(frames, kMixFrames));
      size_t ready = m_source.Take(m_frames.data(), wanted);
      // A clean stretch needs only the noise of its last frame, for the next switch.
      for (size_t n = 0; n < m_noise.size() && ready > 0; ++n) {
        ready = std::min(ready, m_noise[n].TakeRepeating(m_noiseFrames[n].data(), ready, m_clean));
      }
      if (ready > 0) MixBlock(ready);
      if (ready < wanted) return false;
      frames -= static_cast<int64_t>(wanted);
    }
    return true;
  }

  // Toggles every gain between 0 and the full gain and moves the offsets so that the last frame,
  // computed with the new gains, gives the value already written for it.
  void Switch() {
    m_clean = true;
    for (size_t i = 0; i < m_signals; ++i) {
      double noise = 0.0;
      for (NOISE_ITEM& item : g_vecNoiseItem) {
        item.EffectiveRatio[i] = item.Ratio[i] - item.EffectiveRatio[i];
        m_clean = m_clean && item.EffectiveRatio[i] == 0.0;
        const double sample = item.Noise[i % item.Noise.size()];
        if (!std::isnan(sample)) noise += item.EffectiveRatio[i] * sample;
      }
      m_offset[i] = IntegerPart(m_input[i] + noise - static_cast<double>(m_output[i]));
    }
  }

 private:
  static constexpr size_t kMixFrames = 512;
  static constexpr int kNoOutputSample = -2048;  // format 212's "no sample"

  // Each value: the signal minus its baseline, plus each item's gain times its noise (summed
  // from 0 in item order), less the offset, cut to an integer. The last frame's values stay for
  // the next switch. Where the signal has no sample the output has none either (format 212's
  // code), and a noise sample that is missing adds nothing: a gap never becomes a spike.
  // A gain of 0 adds 0 or nothing (the noise values are finite or missing): a signal of no gain
  // but 0 is mixed without its terms, to the same values.
  void MixBlock(size_t frames) {
    const size_t items = g_vecNoiseItem.size();
    for (size_t i = 0; i < m_signals; ++i) {
      // Signal i takes noise signal i modulo each noise record's count.
      bool silent = true;
      for (size_t n = 0; n < items; ++n) {
        const size_t width = g_vecNoiseItem[n].Noise.size();
        m_terms[n] = {g_vecNoiseItem[n].EffectiveRatio[i], m_noiseFrames[n].data() + i % width, width};
        silent = silent && m_terms[n].gain == 0.0;
      }
      if (silent) {
        MixSignal(i, frames, [](size_t, double&) {});
      } else if (items == 1) {
        // One noise record, the usual test, with its term in registers.
        const Term term = m_terms[0];
        MixSignal(i, frames, [&term](size_t f, double& noise) {
          const double sample = term.noise[f * term.stride];
          if (!std::isnan(sample)) noise += term.gain * sample;
        });
      } else {
        const Term* const terms = m_terms.data();
        MixSignal(i, frames, [terms, items](size_t f, double& noise) {
          for (size_t n = 0; n < items; ++n) {
            const double sample = terms[n].noise[f * terms[n].stride];
            if (!std::isnan(sample)) noise += terms[n].gain * sample;
          }
        });
      }
    }
    for (size_t n = 0; n < items; ++n) {
      NOISE_ITEM& item = g_vecNoiseItem[n];
      const size_t width = item.Noise.size();
      std::copy_n(m_noiseFrames[n].data() + (frames - 1) * width, width, item.Noise.begin());
    }
    m_writer.Put(m_values.data(), frames * m_signals);
  }

  // Signal i's values of the block; addNoise(f, noise) adds frame f's noise terms, in item
  // order, to noise (which starts from 0).
  template <class AddNoise>
  void MixSignal(size_t i, size_t frames, AddNoise addNoise) {
    const double* in = m_frames.data() + i;
    int* out = m_values.data() + i;
    const double base = m_pSignal->Signal[i].ADCBaseLine;
    const double offset = static_cast<double>(m_offset[i]);
    double input = 0.0;
    int64_t output = 0;
    for (size_t f = 0; f < frames; ++f, in += m_signals, out += m_signals) {
      if (std::isnan(*in)) {
        *out = kNoOutputSample;
        continue;
      }
      input = *in - base;
      double noise = 0.0;
      addNoise(f, noise);
      output = IntegerPart(input + noise - offset);
      *out = static_cast<int>(output);  // the format keeps the low bits
    }
    m_input[i] = input;
    m_output[i] = output;
  }

  WFDB_HEADER* m_pSignal;
  size_t m_signals;
  std::vector<double> m_input;    // the last frame minus each signal's baseline
  std::vector<int64_t> m_output;  // the last values written
  std::vector<int64_t> m_offset;  // subtracted from every value; changes only at a switch
  SignalFileWriter& m_writer;
  FrameSource m_source;
  std::vector<FrameSource> m_noise;  // one per noise item
  std::vector<double> m_frames;      // a block of the signal's frames, snapped ADC values
  std::vector<std::vector<double>> m_noiseFrames;  // and of each noise record's
  std::vector<int> m_values;         // the values mixed from them
  struct Term {
    double gain;
    const double* noise;  // of the block's first frame
    size_t stride;
  };
  std::vector<Term> m_terms;  // one per noise item, for the signal being mixed
  bool m_clean = true;        // every gain is 0
};

// The signal lines of the mixed record: the signal record's gain, resolution, zero and
// description for each signal; no baseline, so readers take the zero.
std::vector<SignalLine> OutputSignalLines(const std::string& name, const WFDB_HEADER* pSignal) {
  std::vector<SignalLine> lines;
  for (long i = 0; i < pSignal->NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = pSignal->Signal[i];
    SignalLine line;
    line.fileName = name + ".dat";
    line.format = kOutputFormat;
    line.gain = signal.ADCGain;
    line.resolution = signal.ADCResolution;
    line.zero = signal.ADCZero;
    line.description.assign(signal.Description,
                            strnlen(signal.Description, sizeof signal.Description));
    lines.push_back(line);
  }
  return lines;
}

int DoNoiseStressTest(const std::string& outputName, WriteRule rule, unsigned int mode) {
  RunResources run;
  run.pSignal = OpenMixedRecord(g_strSignalFilePath, true);
  if (run.pSignal == nullptr) return kNSTCannotOpen;
  for (NOISE_ITEM& item : g_vecNoiseItem) {
    item.WFDBHeader = OpenMixedRecord(item.NoiseFilePath, false);
    if (item.WFDBHeader == nullptr) return kNSTCannotOpen;
  }

  const size_t signals = static_cast<size_t>(run.pSignal->NumberOfSignals);
  for (NOISE_ITEM& item : g_vecNoiseItem) {
    const int result = ComputeRatio(run.pSignal, item);
    if (result != kNSTDone) return result;
    item.EffectiveRatio.assign(signals, 0.0);
    item.Noise.assign(static_cast<size_t>(item.WFDBHeader->NumberOfSignals), 0.0);
  }

  // Both names are taken before the mix, so that one that cannot be had costs no mixing.
  if (!run.data.Open(g_strOutputFilePath + ".dat", rule, mode) ||
      !run.header.Open(g_strOutputFilePath + ".hea", rule, mode))
    return kNSTCannotCreate;
  // Every output frame holds one value of every signal.
  SignalFileWriter data(g_SampleWriter212, std::vector<int>(signals, 1));
  if (!data.Start(run.data.Stream())) return kNSTCannotCreate;

  const int64_t frequency = run.pSignal->SamplingFrequency;
  Mixer mixer(run.pSignal, data);
  if (mixer.Mix(FramesIn(kLeadInSeconds, frequency))) {
    do {
      mixer.Switch();
    } while (mixer.Mix(FramesIn(kStretchSeconds, frequency)));
  }
  if (!data.Close()) return kNSTCannotCreate;

  // The header states the sums of the mixed data and, as before, the signal record's counts.
  std::vector<SignalLine> lines = OutputSignalLines(outputName, run.pSignal);
  data.Sign(lines);
  const RecordLine record{outputName, run.pSignal->NumberOfSignals,
                          run.pSignal->SamplingFrequency, run.pSignal->NumberOfSamplesPerSignal};
  if (!WriteRecordHeader(run.header.Stream(), record, lines) || !run.data.Commit() ||
      !run.header.Commit())
    return kNSTCannotCreate;
  return kNSTDone;
}

}  // namespace

void NSTSetSignal(const char* signalPathName) {
  g_strSignalFilePath = signalPathName != nullptr ? signalPathName : "";
}

void NSTAddNoise(const char* noisePathName, double snr) {
  NOISE_ITEM item;
  item.NoiseFilePath = noisePathName != nullptr ? noisePathName : "";
  item.SignalNoiseRatio = snr;
  g_vecNoiseItem.push_back(std::move(item));
}

void NSTResetNoise() {
  g_vecNoiseItem.clear();
}

int NSTOutput(const char* outputPathName) {
  return NSTOutputTo(outputPathName, WriteRule::Replace, kUserFileMode);
}

int NSTOutputTo(const char* outputPathName, WriteRule rule, unsigned int mode) {
  g_strOutputFilePath = outputPathName != nullptr ? outputPathName : "";
  if (g_strSignalFilePath.empty()) return kNSTNoSignal;
  if (g_strOutputFilePath.empty()) return kNSTBadOutput;
  if (g_vecNoiseItem.empty()) return kNSTNoNoise;
  for (const NOISE_ITEM& item : g_vecNoiseItem)
    if (!std::isfinite(item.SignalNoiseRatio)) return kNSTBadRatio;
  // The header names the data file by the record name, so the two must agree.
  const std::string outputName = OutputRecordName(g_strOutputFilePath);
  if (outputName.empty()) return kNSTBadOutput;
  return DoNoiseStressTest(outputName, rule, mode);
}

void WFDBNoiseTestExSetSignal(char* signalPathName) {
  NSTSetSignal(signalPathName);
}

void WFDBNoiseTestExAddNoise(char* noisePathName, double snr) {
  NSTAddNoise(noisePathName, snr);
}

void WFDBNoiseTestExResetNoise() {
  NSTResetNoise();
}

bool WFDBNoiseTestExOutput(char* outputPathName) {
  ClearRefusal();
  const int result = NSTOutput(outputPathName);
  RefuseNoiseTest(result);
  return result == kNSTDone;
}

bool WFDBNoiseTest(char* signalPathName, char* noisePathName, char* outputPathName, int snr) {
  NSTSetSignal(signalPathName);
  NSTResetNoise();
  NSTAddNoise(noisePathName, static_cast<double>(snr));
  return WFDBNoiseTestExOutput(outputPathName);
}
