// The frame loop and positioning arithmetic shared by the format readers. A format supplies a
// Reader type with:
//   explicit Reader(WFDB_READER_STATE&)      bound to the header's state for one call
//   size_t Fill(int* values, size_t wanted)  the next wanted samples of the stream, in order, as
//                                            signed ADC values; fewer only where the stream ends
// Frames are served from the header's sample block (ReaderState.h), which is refilled from the
// file a block at a time, so that a call for one frame costs a copy and the conversion.
#ifndef RHEO_WFDB_FRAME_READER_H
#define RHEO_WFDB_FRAME_READER_H

#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sys/types.h>
#include <type_traits>

#include "wfdb/MergedReader.h"
#include "wfdb/ReaderState.h"
#include "wfdb/SignalDecoder.h"

// A header changed by its host may hold a count below 1; it is read as 1 so that a frame always
// advances and the mean never divides by zero.
inline int SamplesOf(const WFDB_SIGNAL& signal) {
  return signal.SamplesPerFrame > 0 ? signal.SamplesPerFrame : 1;
}

inline int64_t FrameWidth(const WFDB_HEADER* pHeader) {
  int64_t width = 0;
  for (long i = 0; i < pHeader->NumberOfSignals; ++i) width += SamplesOf(pHeader->Signal[i]);
  return width;
}

// Physical value of a signed ADC value.
inline double PhysicalValue(const WFDB_SIGNAL& signal, int value) {
  return (static_cast<double>(value) - signal.ADCBaseLine) / signal.ADCGain;
}

constexpr double kNoSample = std::numeric_limits<double>::quiet_NaN();

// Decodes the next samples into the empty block: as many whole frames as it holds (a frame wider
// than the block fills it). False when the stream has ended.
template <class Reader>
bool RefillSampleBlock(WFDB_READER_STATE& state, int64_t width) {
  WFDB_SAMPLE_BLOCK& block = *state.pBlock;
  constexpr auto kCapacity = static_cast<int64_t>(WFDB_SAMPLE_BLOCK::kCapacity);
  const int64_t wanted = width > 0 && width <= kCapacity ? kCapacity / width * width : kCapacity;
  Reader reader(state);
  const size_t got = reader.Fill(block.value, static_cast<size_t>(wanted));
  block.next = 0;
  block.end = got;
  return got > 0;
}

// Reads one frame sample by sample, refilling the block as it empties; the general rules: the
// mean of a signal's samples (physical values summed from 0; ADC values summed and divided
// toward zero), and no value (NaN, or the format's invalid code) when one of them is the
// format's "no sample" code, as the field's readers give it. A frame cut short by the stream's
// end keeps the signals it completed and is not counted. *refilled tells that the state changed.
template <class Reader, class Value>
bool ReadFrameBySample(WFDB_HEADER* pHeader, WFDB_READER_STATE& state, int64_t width, Value* out,
                       bool* refilled) {
  WFDB_SAMPLE_BLOCK& block = *state.pBlock;
  for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = pHeader->Signal[i];
    const int samples = SamplesOf(signal);
    const int invalid = InvalidCodeOf(signal);
    bool missing = false;
    double physical = 0;
    int64_t adc = 0;
    for (int k = 0; k < samples; ++k) {
      if (block.next == block.end) {
        *refilled = true;
        if (!RefillSampleBlock<Reader>(state, width)) return false;
      }
      const int sample = block.value[block.next++];
      missing = missing || sample == invalid;
      if constexpr (std::is_same_v<Value, double>) {
        physical += PhysicalValue(signal, sample);
      } else {
        adc += sample;
      }
    }
    // Dividing by one changes nothing but costs a division's latency on every sample.
    if constexpr (std::is_same_v<Value, double>) {
      out[i] = missing ? kNoSample : samples == 1 ? physical : physical / samples;
    } else {
      out[i] = missing ? invalid : static_cast<int>(samples == 1 ? adc : adc / samples);
    }
  }
  return true;
}

// The value of a signed ADC value under the general rule for one sample a frame: a sum from 0 of
// its physical value, NaN for the format's "no sample" code.
inline double FrameValue(const WFDB_SIGNAL& signal, int value) {
  return value == InvalidCodeOf(signal) ? kNoSample : 0.0 + PhysicalValue(signal, value);
}

// Makes the block's table for the header's first signals as their lines stand now; null, with
// no table left, when there are too many signals or no memory.
[[gnu::noinline]] inline const double* MakeCodeValues(const WFDB_HEADER* pHeader,
                                                      WFDB_SAMPLE_BLOCK& block, size_t signals) {
  constexpr size_t kCodes = WFDB_SAMPLE_BLOCK::kCodes;
  block.tableSignals = 0;
  if (signals > WFDB_SAMPLE_BLOCK::kMaxTableSignals) return nullptr;
  try {
    block.physical.resize(signals * kCodes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t i = 0; i < signals; ++i) {
    const WFDB_SIGNAL& signal = pHeader->Signal[i];
    block.scale[i] = ScaleOf(signal);
    for (size_t k = 0; k < kCodes; ++k)
      block.physical[i * kCodes + k] = FrameValue(signal, static_cast<int>(k) - 2048);
  }
  block.tableSignals = signals;
  return block.physical.data();
}

// The physical values of format 212's codes for the first signals of the header (FrameValue of
// code c at [signal * kCodes + c + 2048]), made anew when a signal's scale changed; null unless
// all of them are format 212, or when no memory is left. A table look-up instead of a division:
// in blocks the divisions would set the pace.
inline const double* CodeValues(const WFDB_HEADER* pHeader, WFDB_SAMPLE_BLOCK& block,
                                size_t signals) {
  bool same = block.tableSignals == signals;
  for (size_t i = 0; i < signals; ++i) {
    const WFDB_SIGNAL& signal = pHeader->Signal[i];
    if (signal.Format != 212) return nullptr;
    same = same && HasTableScale(block, signal, i);
  }
  return same ? block.physical.data() : MakeCodeValues(pHeader, block, signals);
}

// One frame of a two-signal record from the block's table, the most common call, with no more
// than its checks: false, with nothing read, unless the block holds the frame and its table
// still fits both signals' lines (so both have one sample a frame and format 212).
inline bool TakeOneFrameOfTwo(const WFDB_HEADER* pHeader, double* values) {
  // Every refusal marked unlikely: the taking runs straight through, without a jump taken.
  if (__builtin_expect(pHeader == nullptr || values == nullptr || pHeader->NumberOfSignals != 2, 0))
    return false;
  WFDB_SAMPLE_BLOCK* block = LoadSampleBlock(pHeader);
  if (__builtin_expect(block == nullptr || block->tableSignals != 2, 0)) return false;
  if (__builtin_expect(block->end - block->next < 2, 0)) return false;
  // Both lines compared, and both codes checked, before one branch each.
  if (__builtin_expect(!IsZero(ScaleDifference(block->scale[0], pHeader->Signal[0]) |
                               ScaleDifference(block->scale[1], pHeader->Signal[1])), 0))
    return false;
  constexpr size_t kCodes = WFDB_SAMPLE_BLOCK::kCodes;
  const int* in = block->value + block->next;
  const unsigned first = static_cast<unsigned>(in[0]) + 2048u;
  const unsigned second = static_cast<unsigned>(in[1]) + 2048u;
  if (__builtin_expect((first | second) >= kCodes, 0)) return false;
  const double* table = block->physical.data();
  values[0] = table[first];
  values[1] = table[kCodes + second];
  block->next += 2;
  return true;
}

// Converts frames of one sample per signal; the value is FrameValue's, ADC values as they are. A
// signal count known here (Signals > 0) keeps the gains and baselines in registers and lets the
// compiler convert a frame's values together.
template <size_t Signals, class Value>
void ConvertFrames(const WFDB_HEADER* pHeader, WFDB_SAMPLE_BLOCK& block, const int* in, Value* out,
                   size_t frames, size_t signals) {
  constexpr size_t kMaxSignals = 64;
  const size_t n = Signals > 0 ? Signals : signals;
  if constexpr (std::is_same_v<Value, double>) {
    if (const double* table = CodeValues(pHeader, block, n)) {
      constexpr size_t kCodes = WFDB_SAMPLE_BLOCK::kCodes;
      for (size_t f = 0; f < frames; ++f, in += n, out += n) {
        for (size_t i = 0; i < n; ++i) {
          // A 212 signal read by another format's decoder may hold any value.
          const auto k = static_cast<unsigned>(in[i]) + 2048u;
          // Out of range so seldom that the look-up is laid out as the straight path.
          out[i] = __builtin_expect(k < kCodes, 1) ? table[i * kCodes + k]
                                                   : FrameValue(pHeader->Signal[i], in[i]);
        }
      }
      return;
    }
  }
  double base[Signals > 0 ? Signals : kMaxSignals], gain[Signals > 0 ? Signals : kMaxSignals];
  int invalid[Signals > 0 ? Signals : kMaxSignals];
  if constexpr (std::is_same_v<Value, double>) {
    for (size_t i = 0; i < n; ++i) {
      base[i] = pHeader->Signal[i].ADCBaseLine;
      gain[i] = pHeader->Signal[i].ADCGain;
      invalid[i] = InvalidCodeOf(pHeader->Signal[i]);
    }
  }
  const auto convert = [&](const int* from, Value* to) {
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<Value, double>) {
        const double value = 0.0 + (static_cast<double>(from[i]) - base[i]) / gain[i];
        to[i] = from[i] == invalid[i] ? kNoSample : value;
      } else {
        to[i] = from[i];
      }
    }
  };
  // One frame a call is common enough to skip the loop's setup.
  if (Signals > 0 && frames == 1) {
    convert(in, out);
    return;
  }
  for (size_t f = 0; f < frames; ++f, in += n, out += n) convert(in, out);
}

template <class Value>
[[gnu::noinline]] void ConvertOtherFrames(const WFDB_HEADER* pHeader, WFDB_SAMPLE_BLOCK& block,
                                          const int* in, Value* out, size_t frames,
                                          size_t signals) {
  if (signals == 1) {
    ConvertFrames<1>(pHeader, block, in, out, frames, signals);
  } else {
    ConvertFrames<0>(pHeader, block, in, out, frames, signals);
  }
}

// Frames of one sample per signal (the common case) that the block already holds. Kept apart
// from the refilling so that a call for one frame stays short.
template <class Value>
inline void CopyHeldFrames(const WFDB_HEADER* pHeader, WFDB_SAMPLE_BLOCK& block, Value* values,
                           size_t frames, size_t signals) {
  const int* in = block.value + block.next;
  // Two signals, the usual record, here; the others out of line, so that this path stays short.
  if (signals == 2) {
    ConvertFrames<2>(pHeader, block, in, values, frames, signals);
  } else {
    ConvertOtherFrames(pHeader, block, in, values, frames, signals);
  }
  block.next += frames * signals;
}

// The signal count when every signal has one sample per frame and CopyHeldFrames can take them,
// else 0.
inline size_t SingleSampleSignals(const WFDB_HEADER* pHeader) {
  const long signals = pHeader->NumberOfSignals;
  if (signals == 2) {
    return pHeader->Signal[0].SamplesPerFrame <= 1 && pHeader->Signal[1].SamplesPerFrame <= 1 ? 2 : 0;
  }
  if (signals < 1 || signals > 64) return 0;
  for (long i = 0; i < signals; ++i) {
    if (pHeader->Signal[i].SamplesPerFrame > 1) return 0;
  }
  return static_cast<size_t>(signals);
}

// ReadFrames when the block does not hold all the frames asked for: frames from the block,
// refilled as it empties. Out of line, so that the short path does not pay for its registers.
template <class Reader, class Value>
[[gnu::noinline]] int ReadFramesRefilling(WFDB_HEADER* pHeader, Value* values, int count) {
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  WFDB_SAMPLE_BLOCK& block = *state.pBlock;
  const long signals = pHeader->NumberOfSignals;
  const int64_t width = FrameWidth(pHeader);
  const size_t single = SingleSampleSignals(pHeader);
  const size_t stride = static_cast<size_t>(signals > 0 ? signals : 0);
  bool refilled = false;
  int frame = 0;
  while (frame < count) {
    Value* out = values + static_cast<size_t>(frame) * stride;
    const size_t held = block.end - block.next;
    if (single != 0 && held >= single) {
      const size_t frames = std::min(held / single, static_cast<size_t>(count - frame));
      CopyHeldFrames(pHeader, block, out, frames, single);
      frame += static_cast<int>(frames);
      continue;
    }
    if (single != 0 && held == 0) {
      refilled = true;
      if (!RefillSampleBlock<Reader>(state, width)) break;
      continue;
    }
    // Frames of several samples, and a frame split by a block's end (the stream's end, or a
    // frame layout that the host changed between calls).
    if (!ReadFrameBySample<Reader>(pHeader, state, width, out, &refilled)) break;
    ++frame;
  }
  if (refilled) StoreReaderState(pHeader, state);
  return frame;
}

// The count frames asked for when the block holds them all and every signal has one sample per
// frame; false, with nothing read, otherwise. No division here: a call for one frame would wait
// on it.
template <class Value>
inline bool TakeHeldFrames(const WFDB_HEADER* pHeader, Value* values, int count) {
  WFDB_SAMPLE_BLOCK* block = LoadSampleBlock(pHeader);
  if (block == nullptr || values == nullptr || count <= 0) return false;
  const size_t signals = SingleSampleSignals(pHeader);
  if (signals == 0 || block->end - block->next < static_cast<size_t>(count) * signals) return false;
  CopyHeldFrames(pHeader, *block, values, static_cast<size_t>(count), signals);
  return true;
}

// Reads count frames; Value is double (physical values, frame mean) or int (ADC values, frame
// mean rounded toward zero). Returns the frames completed before the stream ended; a frame cut
// short by the stream's end is consumed and not counted.
template <class Reader, class Value>
int ReadFrames(WFDB_HEADER* pHeader, Value* values, int count) {
  if (pHeader == nullptr || values == nullptr || count <= 0) return 0;
  const WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile == nullptr || state.pBlock == nullptr) return 0;
  if (TakeHeldFrames(pHeader, values, count)) return count;
  if (state.pBlock->pMerged != nullptr)
    return ReadFramesRefilling<MergedReader>(pHeader, values, count);
  return ReadFramesRefilling<Reader>(pHeader, values, count);
}

// The frame that position names (seconds or frames); a position beyond the record's end is its
// start. False for a position before the record or one whose frame cannot be represented.
inline bool SeekFrame(const WFDB_HEADER* pHeader, int position, bool inSeconds, int64_t* pFrame) {
  int64_t frame;
  if (inSeconds) {
    const double duration = static_cast<double>(pHeader->NumberOfSamplesPerSignal) /
                            static_cast<double>(pHeader->SamplingFrequency);
    if (static_cast<double>(position) > duration) position = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(position),
                               static_cast<int64_t>(pHeader->SamplingFrequency), &frame)) {
      return false;
    }
  } else {
    if (position > pHeader->NumberOfSamplesPerSignal) position = 0;
    frame = position;
  }
  if (frame < 0) return false;
  *pFrame = frame;
  return true;
}

// Moves the signal file to the sample samples of the stream that starts byteOffset bytes into
// it, bytesPer bytes a sample unit of unit samples; false for an offset the platform cannot seek.
inline bool SeekSignalFile(FILE* file, int64_t byteOffset, int64_t units, int64_t bytesPer) {
  int64_t offset;
  if (__builtin_mul_overflow(units, bytesPer, &offset) ||
      __builtin_add_overflow(offset, byteOffset, &offset)) {
    return false;
  }
  if (offset < 0 ||
      static_cast<uint64_t>(offset) > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

#endif
