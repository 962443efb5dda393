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
#include "wfdb/Annotation.h"
#include "wfdb/FrameReader.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"
#include "wfdb/Sigamp.h"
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
  if (value > -kIntegerLimit && value < kIntegerLimit) [[likely]] return static_cast<int64_t>(value);
  return IntegerPartOutside(value);
}

// The place in a table of the 4096 values of 12 bits of a value a format-212 reader gives: its
// values are those (sign-extended), and the mask keeps any index inside the table.
constexpr size_t kValues212 = 4096;
constexpr int kLowest212 = -2048;
inline size_t Index212(int v) { return static_cast<size_t>(v - kLowest212) & (kValues212 - 1); }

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

  // Whether every value the reader can give is worked out; then LessBase gives them.
  bool Complete() const { return m_complete; }
  int64_t Lowest() const { return m_lowest; }
  size_t Count() const { return m_count; }
  // Each value from the lowest on, less base.
  std::vector<double> LessBase(double base) const {
    std::vector<double> values(m_value.get(), m_value.get() + m_count);
    for (double& value : values) value -= base;
    return values;
  }
  // What v becomes, from the table of a complete one where it holds v.
  double At(int v) const {
    const auto k = static_cast<size_t>(static_cast<int64_t>(v) - m_lowest);
    return m_complete && k < m_count ? m_value[k] : Compute(v);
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
// after its last whole frame, as frame by frame. Integer values are kept in memory, up to
// kMaxKeptValues: a repeating record's first pass, given again after each rewind (a noise
// record is read once, not once per pass), and the first frames that were read ahead (Prefetch)
// to measure the record, given before the reader goes on.
class FrameSource {
 public:
  FrameSource(WFDB_HEADER* pHeader, bool repeating)
      : m_pHeader(pHeader),
        m_signals(static_cast<size_t>(pHeader->NumberOfSignals > 0 ? pHeader->NumberOfSignals : 0)),
        m_keeping(repeating),
        m_keptHint(pHeader->NumberOfSamplesPerSignal > 0
                       ? std::min(static_cast<size_t>(pHeader->NumberOfSamplesPerSignal),
                                  kMaxKeptValues) * m_signals
                       : 0) {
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
    return Walk(count, [&](size_t taken, size_t n) {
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
    });
  }

  // Whether every signal is of format 212 and its table holds its every value (Index212): then
  // the mix takes the frames as their integer values (TakeCodesAt) and looks each up itself.
  bool Coded() const {
    if (m_snapped.empty()) return false;
    for (size_t i = 0; i < m_signals; ++i) {
      const SnappedValues& signal = m_snapped[i];
      if (m_pHeader->Signal[i].Format != 212 || !signal.Complete() ||
          signal.Lowest() != kLowest212 || signal.Count() != kValues212) {
        return false;
      }
    }
    return true;
  }
  const SnappedValues& Snapped(size_t i) const { return m_snapped[i]; }

  // Up to count frames' integer values into codes, started over where the record ends (Coded
  // records only).
  size_t TakeRepeatingCodes(int* codes, size_t count) {
    return Repeating(count, [&](size_t at, size_t n) {
      return Walk(n, [&](size_t taken, size_t some) {
        std::copy_n(m_codes + m_next * m_signals, some * m_signals,
                    codes + (at + taken) * m_signals);
      });
    });
  }

  // Takes up to count next frames of a record of one sample per frame, as many as lie together
  // (one at least, unless the record ended), and points codes at their integer values, which
  // stay until the next call.
  size_t TakeCodesAt(const int** codes, size_t count) {
    if (m_next >= m_count && !Refill()) return 0;
    const size_t n = std::min(count, m_count - m_next);
    *codes = m_codes + m_next * m_signals;
    m_next += n;
    return n;
  }

  // The same for a record that starts over where it ends: fewer only when it cannot.
  size_t TakeRepeating(double* frames, size_t count, bool lastOnly = false) {
    return Repeating(count, [&](size_t at, size_t n) {
      return Take(frames + at * m_signals, n, lastOnly);
    });
  }

  size_t Signals() const { return m_signals; }
  WFDB_HEADER* Header() const { return m_pHeader; }

  // Reads the integer values of up to frames frames from the start, before anything is taken,
  // and keeps them; false (nothing read) for a record read through its physical values or when
  // they would not fit.
  bool Prefetch(size_t frames) {
    // A block more than asked for may be read, and must be kept too.
    if (m_adc.empty() || m_signals > kMaxKeptValues / (frames + kBlockFrames) ||
        m_keptSize > 0) {
      return false;
    }
    const bool keeping = m_keeping;
    m_keeping = true;
    m_keptHint = std::max(m_keptHint, (frames + kBlockFrames) * m_signals);
    while (m_keptSize < frames * m_signals && Refill()) {}
    m_keeping = keeping && !m_kept;
    m_next = m_count = 0;
    m_replayFrom = 0;
    return true;
  }

  // The integer values kept (Prefetch), frame after frame, and their frames.
  const int* Kept() const { return m_keptValues.get(); }
  size_t KeptFrames() const { return m_signals > 0 ? m_keptSize / m_signals : 0; }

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

  // take(at, n) for frames from at on, started over where the record ends: fewer only when it
  // cannot be.
  template <class TakeSome>
  size_t Repeating(size_t count, TakeSome take) {
    size_t taken = take(0, count);
    while (taken < count) {
      if (!Rewind()) break;
      const size_t more = take(taken, count - taken);
      if (more == 0) break;
      taken += more;
    }
    return taken;
  }

  // Gives up to count frames, give(taken, n) n of them at a time from m_next on.
  template <class Give>
  size_t Walk(size_t count, Give give) {
    size_t taken = 0;
    while (taken < count && (m_next < m_count || Refill())) {
      const size_t n = std::min(count - taken, m_count - m_next);
      give(taken, n);
      m_next += n;
      taken += n;
    }
    return taken;
  }

  bool Refill() {
    m_next = 0;
    if (m_adc.empty()) {
      const int got = WFDBNextSample(m_pHeader, m_block.data(), static_cast<int>(kBlockFrames));
      m_count = got > 0 ? static_cast<size_t>(got) : 0;
      return m_count > 0;
    }
    if (m_replayFrom != kNotReplaying) {
      // All that is kept at once, then the reader again where it stopped, unless the record
      // ended there.
      const size_t frames = KeptFrames();
      m_codes = m_keptValues.get() + m_replayFrom * m_signals;
      m_count = frames - m_replayFrom;
      m_replayFrom = m_kept ? frames : kNotReplaying;
      if (m_count > 0 || m_kept) return m_count > 0;
    }
    // Frames read ahead only to measure the record are not needed again once given.
    if (!m_keeping && !m_kept) Forget();
    // What is kept is read where it is kept, not copied there.
    const size_t block = kBlockFrames * m_signals;
    if (m_keeping && m_keptSize + block > kMaxKeptValues) Forget();  // too long: read again
    if (m_keeping) Reserve(m_keptSize + block);
    int* const into = m_keeping ? m_keptValues.get() + m_keptSize : m_adc.data();
    const int got = GetSignalHandler(m_pHeader)->NextSampleEx(m_pHeader, into,
                                                              static_cast<int>(kBlockFrames));
    m_codes = into;
    m_count = got > 0 ? static_cast<size_t>(got) : 0;
    if (m_keeping) {
      m_keptSize += m_count * m_signals;
      // The pass is whole once the record ended.
      m_kept = m_count == 0;
      m_keeping = !m_kept;
    }
    return m_count > 0;
  }

  // Room for values kept values: the record's own length at once where its header gives it.
  void Reserve(size_t values) {
    if (values <= m_keptCapacity) return;
    const size_t capacity =
        std::min(std::max({values, 2 * m_keptCapacity, m_keptHint}), kMaxKeptValues);
    auto grown = std::make_unique_for_overwrite<int[]>(capacity);
    std::copy_n(m_keptValues.get(), m_keptSize, grown.get());
    m_keptValues = std::move(grown);
    m_keptCapacity = capacity;
  }

  void Forget() {
    m_keptValues.reset();
    m_keptSize = m_keptCapacity = 0;
    m_keeping = false;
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
  std::unique_ptr<int[]> m_keptValues;
  size_t m_keptSize = 0, m_keptCapacity = 0;  // in values
  size_t m_keptHint;                         // the values the record's header promises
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
        m_coded(m_source.Coded()),
        m_frames(m_coded ? 0 : m_signals * kMixFrames),
        m_values(m_signals * kMixFrames) {
    if (m_coded) {
      for (size_t i = 0; i < m_signals; ++i) {
        m_inputOf.push_back(m_source.Snapped(i).LessBase(pSignal->Signal[i].ADCBaseLine));
      }
      m_cleanOf.resize(m_signals);
      m_cleanOffset.resize(m_signals);
      m_cleanShifted.resize(m_signals);
      m_cleanShift.resize(m_signals);
    }
    m_noise.reserve(g_vecNoiseItem.size());
    m_noiseCoded = m_coded;
    for (NOISE_ITEM& item : g_vecNoiseItem) {
      m_noise.emplace_back(item.WFDBHeader, true);
      m_noiseFrames.emplace_back(m_noise.back().Signals() * kMixFrames);
      m_noiseCoded = m_noiseCoded && m_noise.back().Coded();
    }
    if (m_noiseCoded) {
      for (const FrameSource& noise : m_noise) m_noiseCodes.emplace_back(noise.Signals() * kMixFrames);
      m_termOf.resize(m_noise.size() * m_signals);
      m_termStretch.assign(m_noise.size() * m_signals, 0);
    }
    m_terms.resize(g_vecNoiseItem.size());
  }

  // Mixes up to frames frames; false when the signal or a noise record ran out first.
  bool Mix(int64_t frames) {
    while (frames > 0) {
      const size_t wanted = static_cast<size_t>(std::min<int64_t>(frames, kMixFrames));
      // A block's last values are those of its last frame that has a value, or 0 and 0.
      std::fill(m_input.begin(), m_input.end(), 0.0);
      std::fill(m_output.begin(), m_output.end(), 0);
      size_t ready = 0;
      if (m_coded) {
        // In pieces where the signal's frames lie apart in the reader's blocks.
        while (ready < wanted) {
          const size_t piece = m_source.TakeCodesAt(&m_pieceCodes, wanted - ready);
          const size_t mixed = piece > 0 ? MixPiece(piece) : 0;
          ready += mixed;
          if (mixed == 0 || mixed < piece) break;
        }
      } else {
        ready = MixPiece(m_source.Take(m_frames.data(), wanted));
      }
      if (ready < wanted) return false;
      frames -= static_cast<int64_t>(wanted);
    }
    return true;
  }

  FrameSource& Signal() { return m_source; }
  FrameSource& Noise(size_t n) { return m_noise[n]; }

  // Toggles every gain between 0 and the full gain and moves the offsets so that the last frame,
  // computed with the new gains, gives the value already written for it.
  void Switch() {
    ++m_stretch;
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

  // Takes the noise of up to frames frames and mixes them; the frames mixed, fewer only where a
  // noise record ran out. A clean stretch needs only the noise of its last frame, for the next
  // switch.
  size_t MixPiece(size_t frames) {
    // Noise with gains is taken as its integer values where the mix looks them up itself.
    const bool codes = m_noiseCoded && !m_clean;
    for (size_t n = 0; n < m_noise.size() && frames > 0; ++n) {
      frames = std::min(frames, codes ? m_noise[n].TakeRepeatingCodes(m_noiseCodes[n].data(), frames)
                                      : m_noise[n].TakeRepeating(m_noiseFrames[n].data(), frames,
                                                                 m_clean));
    }
    if (frames > 0) MixBlock(frames, codes);
    return frames;
  }

  // Frame f's value of coded signal i in the piece being mixed, less its baseline.
  auto CodedInput(size_t i) const {
    const int* const codes = m_pieceCodes + i;
    const double* const inputOf = m_inputOf[i].data();
    const size_t stride = m_signals;
    return [=](size_t f) { return inputOf[Index212(codes[f * stride])]; };
  }

  // Each value: the signal minus its baseline, plus each item's gain times its noise (summed
  // from 0 in item order), less the offset, cut to an integer. The last frame's values stay for
  // the next switch. Where the signal has no sample the output has none either (format 212's
  // code), and a noise sample that is missing adds nothing: a gap never becomes a spike.
  // A gain of 0 adds 0 or nothing (the noise values are finite or missing): a signal of no gain
  // but 0 is mixed without its terms, to the same values.
  void MixBlock(size_t frames, bool noiseCodes) {
    const size_t items = g_vecNoiseItem.size();
    if (m_coded && m_clean && ShiftedTables()) {
      // Clean, and every signal's outputs its values shifted: the block's values in one pass.
      Shift(m_pieceCodes, m_values.data(), frames * m_signals, m_shiftRow.data());
      for (size_t i = 0; i < m_signals; ++i) {
        const MixEnd end = CleanEnd(i, frames, CodedInput(i), MixEnd{m_input[i], m_output[i]});
        m_input[i] = end.input;
        m_output[i] = end.output;
      }
    }
    for (size_t i = 0; i < m_signals && !(m_coded && m_clean && m_shiftRowReady); ++i) {
      // Signal i takes noise signal i modulo each noise record's count.
      bool silent = true;
      for (size_t n = 0; n < items; ++n) {
        const size_t width = g_vecNoiseItem[n].Noise.size();
        m_terms[n] = {g_vecNoiseItem[n].EffectiveRatio[i], m_noiseFrames[n].data() + i % width, width};
        silent = silent && m_terms[n].gain == 0.0;
      }
      const MixEnd start{m_input[i], m_output[i]};
      MixEnd end;
      if (m_coded) {
        // The signal's integer values looked up here, not snapped into a block first.
        const auto input = CodedInput(i);
        end = silent       ? MixClean(i, frames, input, start)
              : noiseCodes ? MixWithCodedNoise(i, frames, input, start)
                           : MixWithNoise(i, frames, input, start);
      } else {
        const double* const in = m_frames.data() + i;
        const size_t stride = m_signals;
        const double base = m_pSignal->Signal[i].ADCBaseLine;
        const auto input = [=](size_t f) { return in[f * stride] - base; };
        end = silent ? MixValues(frames, m_signals, static_cast<double>(m_offset[i]), input,
                                 NoNoise(), m_values.data() + i, start)
                     : MixWithNoise(i, frames, input, start);
      }
      m_input[i] = end.input;
      m_output[i] = end.output;
    }
    for (size_t n = 0; n < items; ++n) {
      NOISE_ITEM& item = g_vecNoiseItem[n];
      const size_t width = item.Noise.size();
      if (noiseCodes) {
        const int* const last = m_noiseCodes[n].data() + (frames - 1) * width;
        for (size_t j = 0; j < width; ++j) item.Noise[j] = m_noise[n].Snapped(j).At(last[j]);
      } else {
        std::copy_n(m_noiseFrames[n].data() + (frames - 1) * width, width, item.Noise.begin());
      }
    }
    m_writer.Put(m_values.data(), frames * m_signals);
  }

  struct NoNoise {
    void operator()(size_t, double&) const {}
  };

  // The last frame's signal less its baseline and value.
  struct MixEnd {
    double input = 0.0;
    int64_t output = 0;
  };

  // frames values at stride apart into out: inputOf(f) gives frame f's signal less its
  // baseline (NaN where it has none), addNoise(f, noise) adds its noise terms, in item order,
  // to noise (which starts from 0). The last frame with a value gives the end, else it stays
  // end. Out of line, one copy for each kind of input and noise, so that each loop has the
  // registers to itself.
  template <class InputOf, class AddNoise>
  [[gnu::noinline]] static MixEnd MixValues(size_t frames, size_t stride, double offset,
                                            InputOf inputOf, AddNoise addNoise, int* out,
                                            MixEnd end) {
    for (size_t f = 0; f < frames; ++f, out += stride) {
      const double value = inputOf(f);
      double noise = 0.0;
      addNoise(f, noise);
      const double mixed = value + noise - offset;
      // A signal without a value gives NaN, and fails the one test of the usual case.
      if (mixed > -kIntegerLimit && mixed < kIntegerLimit) [[likely]] {
        end = {value, static_cast<int64_t>(mixed)};
      } else if (std::isnan(value)) {
        *out = kNoOutputSample;
        continue;
      } else {
        end = {value, IntegerPartOutside(mixed)};
      }
      *out = static_cast<int>(end.output);  // the format keeps the low bits
    }
    return end;
  }

  // Signal i's values of the block with its noise terms.
  template <class InputOf>
  MixEnd MixWithNoise(size_t i, size_t frames, InputOf inputOf, MixEnd start) {
    const double offset = static_cast<double>(m_offset[i]);
    int* const out = m_values.data() + i;
    if (m_terms.size() == 1) {
      // One noise record, the usual test, with its term in registers.
      const Term term = m_terms[0];
      return MixValues(frames, m_signals, offset, inputOf, [term](size_t f, double& noise) {
        const double sample = term.noise[f * term.stride];
        if (!std::isnan(sample)) noise += term.gain * sample;
      }, out, start);
    }
    const Term* const terms = m_terms.data();
    const size_t items = m_terms.size();
    return MixValues(frames, m_signals, offset, inputOf, [terms, items](size_t f, double& noise) {
      for (size_t n = 0; n < items; ++n) {
        const double sample = terms[n].noise[f * terms[n].stride];
        if (!std::isnan(sample)) noise += terms[n].gain * sample;
      }
    }, out, start);
  }

  // The term noise record n adds to signal i for each of its integer values at the gain in force:
  // the gain times the value, 0 where the value is missing (adding 0 to a sum begun at 0 is
  // adding nothing), worked out once per stretch.
  const double* TermsOf(size_t n, size_t i) {
    std::vector<double>& table = m_termOf[n * m_signals + i];
    if (m_termStretch[n * m_signals + i] != m_stretch || table.empty()) {
      const size_t width = m_noise[n].Signals();
      const SnappedValues& snapped = m_noise[n].Snapped(i % width);
      const double gain = g_vecNoiseItem[n].EffectiveRatio[i];
      table.resize(snapped.Count());
      for (size_t k = 0; k < table.size(); ++k) {
        table[k] = TermOf(snapped, gain, static_cast<int>(snapped.Lowest() + static_cast<int64_t>(k)));
      }
      m_termStretch[n * m_signals + i] = m_stretch;
    }
    return table.data();
  }

  static double TermOf(const SnappedValues& snapped, double gain, int v) {
    const double sample = snapped.At(v);
    return std::isnan(sample) ? 0.0 : gain * sample;
  }

  // Signal i's values of the block with its noise terms looked up by the noise's integer values.
  template <class InputOf>
  MixEnd MixWithCodedNoise(size_t i, size_t frames, InputOf inputOf, MixEnd start) {
    const double offset = static_cast<double>(m_offset[i]);
    int* const out = m_values.data() + i;
    m_codedTerms.resize(m_noise.size());
    for (size_t n = 0; n < m_noise.size(); ++n) {
      const size_t width = m_noise[n].Signals();
      m_codedTerms[n] = {TermsOf(n, i), m_noiseCodes[n].data() + i % width, width};
    }
    if (m_codedTerms.size() == 1) {
      const CodedTerm term = m_codedTerms[0];
      return MixValues(frames, m_signals, offset, inputOf, [term](size_t f, double& noise) {
        noise += term.Of(term.codes[f * term.stride]);
      }, out, start);
    }
    const CodedTerm* const terms = m_codedTerms.data();
    const size_t items = m_codedTerms.size();
    return MixValues(frames, m_signals, offset, inputOf, [terms, items](size_t f, double& noise) {
      for (size_t n = 0; n < items; ++n) noise += terms[n].Of(terms[n].codes[f * terms[n].stride]);
    }, out, start);
  }

  // frames values at stride apart from codes to out through a table of format 212's values.
  [[gnu::noinline]] static void LookUp(const int* codes, int* out, size_t frames, size_t stride,
                                       const int* table) {
    for (size_t f = 0; f < frames; ++f, codes += stride, out += stride) {
      *out = table[Index212(*codes)];
    }
  }

  // Signal i's clean output for each integer value at the offset in force, worked out once per
  // offset as MixValues works it out; whether each is the value shifted by one constant (modulo
  // 2^32), "no sample" staying itself. Where all are, m_shiftRow holds the constants.
  bool CleanTable(size_t i) {
    std::vector<int>& table = m_cleanOf[i];
    if (!table.empty() && m_cleanOffset[i] == m_offset[i]) return m_cleanShifted[i] != 0;
    const std::vector<double>& values = m_inputOf[i];
    table.resize(values.size());
    (void)MixValues(values.size(), 1, static_cast<double>(m_offset[i]),
                    [&values](size_t k) { return values[k]; }, NoNoise(), table.data(), MixEnd());
    m_cleanOffset[i] = m_offset[i];
    const uint32_t shift = static_cast<uint32_t>(table[1]) - static_cast<uint32_t>(kLowest212 + 1);
    bool shifted = table.size() == kValues212 && table[0] == kNoOutputSample;
    for (size_t k = 1; k < table.size() && shifted; ++k) {
      shifted = static_cast<uint32_t>(table[k]) ==
                static_cast<uint32_t>(kLowest212 + static_cast<int>(k)) + shift;
    }
    m_cleanShifted[i] = shifted;
    m_cleanShift[i] = shift;
    m_shiftRowReady = false;
    return shifted;
  }

  // Whether every signal's clean outputs are its values shifted; then m_shiftRow is ready.
  bool ShiftedTables() {
    bool shifted = true;
    for (size_t i = 0; i < m_signals; ++i) shifted = CleanTable(i) && shifted;
    if (shifted && !m_shiftRowReady) {
      m_shiftRow.resize(m_signals * kMixFrames);
      for (size_t j = 0; j < m_shiftRow.size(); ++j) m_shiftRow[j] = m_cleanShift[j % m_signals];
      m_shiftRowReady = true;
    }
    return shifted && m_shiftRowReady;
  }

  // n values from codes to out, each shifted by its place's constant, "no sample" kept.
  [[gnu::noinline]] static void Shift(const int* codes, int* out, size_t n,
                                      const uint32_t* shift) {
    for (size_t j = 0; j < n; ++j) {
      const int code = codes[j];
      out[j] = static_cast<int>(static_cast<uint32_t>(code) +
                                (code == kNoOutputSample ? 0u : shift[j]));
    }
  }

  // The block's last values for clean signal i: those of its last frame that has a value.
  template <class InputOf>
  MixEnd CleanEnd(size_t i, size_t frames, InputOf inputOf, MixEnd start) {
    size_t f = frames;
    while (f > 0 && std::isnan(inputOf(f - 1))) --f;
    if (f == 0) return start;
    return MixValues(1, 1, static_cast<double>(m_offset[i]),
                     [&inputOf, f](size_t) { return inputOf(f - 1); }, NoNoise(),
                     m_values.data() + i + (f - 1) * m_signals, start);
  }

  // Signal i's values of a block without noise, for a signal taken as its integer values: each
  // integer value's output is worked out once per offset.
  template <class InputOf>
  MixEnd MixClean(size_t i, size_t frames, InputOf inputOf, MixEnd start) {
    (void)CleanTable(i);
    LookUp(m_pieceCodes + i, m_values.data() + i, frames, m_signals, m_cleanOf[i].data());
    return CleanEnd(i, frames, inputOf, start);
  }

  WFDB_HEADER* m_pSignal;
  size_t m_signals;
  std::vector<double> m_input;    // the last frame minus each signal's baseline
  std::vector<int64_t> m_output;  // the last values written
  std::vector<int64_t> m_offset;  // subtracted from every value; changes only at a switch
  SignalFileWriter& m_writer;
  FrameSource m_source;
  std::vector<FrameSource> m_noise;  // one per noise item
  bool m_coded;                      // the signal is taken as its integer values
  std::vector<std::vector<double>> m_inputOf;  // then each signal's value less its baseline
  std::vector<double> m_frames;      // a block of the signal's frames, snapped ADC values
  const int* m_pieceCodes = nullptr;  // or the integer values of the piece being mixed
  std::vector<std::vector<int>> m_cleanOf;  // each integer value's output without noise
  std::vector<int64_t> m_cleanOffset;       // at this offset
  std::vector<uint8_t> m_cleanShifted;      // each value's shifted by one constant
  std::vector<uint32_t> m_cleanShift;       // that constant
  std::vector<uint32_t> m_shiftRow;         // the constants of a block's places
  bool m_shiftRowReady = false;
  std::vector<std::vector<double>> m_noiseFrames;  // and of each noise record's
  std::vector<int> m_values;         // the values mixed from them
  struct Term {
    double gain;
    const double* noise;  // of the block's first frame
    size_t stride;
  };
  std::vector<Term> m_terms;  // one per noise item, for the signal being mixed
  bool m_noiseCoded = false;  // the noise records too are taken as their integer values
  std::vector<std::vector<int>> m_noiseCodes;  // then a block of each one's
  std::vector<std::vector<double>> m_termOf;   // each item's terms for each signal (TermsOf)
  std::vector<uint64_t> m_termStretch;         // and the stretch they are for
  uint64_t m_stretch = 0;                      // stretches begun, counted by Switch
  struct CodedTerm {
    const double* of;  // by integer value (Index212)
    const int* codes;  // of the block's first frame
    size_t stride;
    double Of(int v) const { return of[Index212(v)]; }
  };
  std::vector<CodedTerm> m_codedTerms;
  bool m_clean = true;        // every gain is 0
};

// The amplitude of every signal of source's record, as WFDBSignalAmplitude measures it; false
// when it cannot be measured. A record measured by RMS is measured from its first frames read
// ahead, which the mix then takes without their being read again; another is measured through
// the reader and placed back at its start.
bool MeasureAmplitudes(FrameSource& source, std::vector<double>& amplitudes) {
  WFDB_HEADER* header = source.Header();
  (void)WFDBSeek(header, 0);
  constexpr size_t kMeasuredFrames = size_t{g_nRunMax} * g_nMovingWindowSize;
  if (GetAnnotationFile(header) == nullptr && source.Prefetch(kMeasuredFrames)) {
    amplitudes = RmsAmplitudes(header, source.Kept(), source.KeptFrames());
    return true;
  }
  int count = 0;
  double* values = WFDBSignalAmplitude(header, &count);
  if (values != nullptr) amplitudes.assign(values, values + count);
  WFDBMemFree(values);
  (void)WFDBSeek(header, 0);
  return values != nullptr && count > 0;
}

// Full gain of one noise item for every signal of the signal record, from their amplitudes:
// signal i is paired with noise signal i modulo the noise record's signal count.
int ComputeRatio(const std::vector<double>& signal, const std::vector<double>& noise,
                 NOISE_ITEM& item) {
  const double scale = std::pow(10.0, item.SignalNoiseRatio / kDecibelDivisor) * kGainFactor;
  item.Ratio.assign(signal.size(), 0.0);
  for (size_t i = 0; i < signal.size(); ++i) {
    const double amplitude = noise[i % noise.size()];
    if (amplitude == 0.0) return kNSTSilentNoise;
    item.Ratio[i] = signal[i] * scale / amplitude;
  }
  return kNSTDone;
}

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
  // Every output frame holds one value of every signal.
  SignalFileWriter data(g_SampleWriter212, std::vector<int>(signals, 1));
  Mixer mixer(run.pSignal, data);
  std::vector<double> signalAmplitudes, noiseAmplitudes;
  if (!MeasureAmplitudes(mixer.Signal(), signalAmplitudes)) return kNSTCannotOpen;
  for (size_t n = 0; n < g_vecNoiseItem.size(); ++n) {
    NOISE_ITEM& item = g_vecNoiseItem[n];
    if (!MeasureAmplitudes(mixer.Noise(n), noiseAmplitudes)) return kNSTCannotOpen;
    const int result = ComputeRatio(signalAmplitudes, noiseAmplitudes, item);
    if (result != kNSTDone) return result;
    item.EffectiveRatio.assign(signals, 0.0);
    item.Noise.assign(static_cast<size_t>(item.WFDBHeader->NumberOfSignals), 0.0);
  }

  // Both names are taken before the mix, so that one that cannot be had costs no mixing.
  if (!run.data.Open(g_strOutputFilePath + ".dat", rule, mode) ||
      !run.header.Open(g_strOutputFilePath + ".hea", rule, mode))
    return kNSTCannotCreate;
  if (!data.Start(run.data.Stream())) return kNSTCannotCreate;

  const int64_t frequency = run.pSignal->SamplingFrequency;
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
