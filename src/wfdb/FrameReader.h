// The frame loop and positioning arithmetic shared by the format readers. A format supplies a
// Reader type with:
//   explicit Reader(WFDB_READER_STATE&)      bound to the header's state for one call
//   size_t Fill(int* raw, size_t wanted)     the next wanted samples of the stream, in order;
//                                            fewer only where the stream ends
//   static int DACEx(int raw)                signed ADC value of a raw sample
//   static double DAC(const WFDB_SIGNAL&, int raw)   physical value of a raw sample
#ifndef RHEO_WFDB_FRAME_READER_H
#define RHEO_WFDB_FRAME_READER_H

#include <rheo/wfdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sys/types.h>
#include <type_traits>

#include "wfdb/ReaderState.h"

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

// One sample per signal and frame, the common case, in a loop with nothing else in it; the value is
// the general loop's (a sum from 0 of the one physical value). Returns the frames completed.
template <class Reader, class Value>
int ReadSingleSampleFrames(Reader& reader, const WFDB_HEADER* pHeader, Value* values, int count) {
  constexpr long kMaxSignals = 64;
  const long signals = pHeader->NumberOfSignals;
  double base[kMaxSignals], gain[kMaxSignals];
  for (long i = 0; i < signals; ++i) {
    base[i] = pHeader->Signal[i].ADCBaseLine;
    gain[i] = pHeader->Signal[i].ADCGain;
  }
  constexpr int64_t kBlockSamples = 2048;
  int raw[kBlockSamples];
  const int64_t framesPerBlock = kBlockSamples / signals;
  int frame = 0;
  while (frame < count) {
    const int64_t frames = std::min<int64_t>(count - frame, framesPerBlock);
    const auto got = static_cast<int64_t>(reader.Fill(raw, static_cast<size_t>(frames * signals)));
    const int* in = raw;
    Value* out = values + static_cast<size_t>(frame) * static_cast<size_t>(signals);
    for (int64_t k = 0; k < got;) {
      for (long i = 0; i < signals && k < got; ++i, ++k) {
        if constexpr (std::is_same_v<Value, double>) {
          out[k] = 0.0 + (static_cast<double>(Reader::DACEx(in[k])) - base[i]) / gain[i];
        } else {
          out[k] = Reader::DACEx(in[k]);
        }
      }
    }
    frame += static_cast<int>(got / signals);
    if (got < frames * signals) break;
  }
  return frame;
}

// Reads count frames; Value is double (physical values, frame mean) or int (ADC values, frame
// mean rounded toward zero). Returns the frames completed before the stream ended. Samples are
// taken from the reader a block of frames at a time, so a call costs little more than the
// decoding; a frame cut short by the stream's end is consumed and not counted.
template <class Reader, class Value>
int ReadFrames(WFDB_HEADER* pHeader, Value* values, int count) {
  if (pHeader == nullptr || values == nullptr || count <= 0) return 0;
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile == nullptr) return 0;
  Reader reader(state);
  const long signals = pHeader->NumberOfSignals;
  const int64_t width = FrameWidth(pHeader);
  if (signals > 0 && signals <= 64 && width == signals) {
    const int frames = ReadSingleSampleFrames(reader, pHeader, values, count);
    StoreReaderState(pHeader, state);
    return frames;
  }
  constexpr int64_t kBlockSamples = 2048;
  int raw[kBlockSamples];
  int frame = 0;
  bool ended = false;
  while (frame < count && !ended) {
    // At least one frame a pass; a frame wider than the block is read a sample at a time.
    const bool wide = width > kBlockSamples;
    const int64_t frames =
        width > 0 && !wide ? std::min<int64_t>(count - frame, kBlockSamples / width) : 1;
    const int64_t wanted = wide ? 0 : frames * width;
    const int* in = raw;
    const int* const end = raw + reader.Fill(raw, static_cast<size_t>(wanted));
    ended = end - in < wanted;
    // The signals of a frame cut short by the stream's end are written as far as they go.
    for (int64_t f = 0; f < frames; ++f) {
      Value* out = values + static_cast<size_t>(frame) * static_cast<size_t>(signals);
      bool complete = true;
      for (long i = 0; i < signals && complete; ++i) {
        const WFDB_SIGNAL& signal = pHeader->Signal[i];
        const int samples = SamplesOf(signal);
        double physical = 0;
        int64_t adc = 0;
        for (int k = 0; k < samples; ++k) {
          int sample;
          if (wide ? reader.Fill(&sample, 1) != 1 : in == end) {
            complete = false;
            break;
          }
          if (!wide) sample = *in++;
          if constexpr (std::is_same_v<Value, double>) {
            physical += Reader::DAC(signal, sample);
          } else {
            adc += Reader::DACEx(sample);
          }
        }
        if (!complete) break;
        // Dividing by one changes nothing but costs a division's latency on every sample.
        if constexpr (std::is_same_v<Value, double>) {
          out[i] = samples == 1 ? physical : physical / samples;
        } else {
          out[i] = static_cast<int>(samples == 1 ? adc : adc / samples);
        }
      }
      if (!complete) {
        ended = true;
        break;
      }
      ++frame;
    }
  }
  StoreReaderState(pHeader, state);
  return frame;
}

// The number of samples in the stream before the frame that position names (seconds or frames);
// false for a position before the record or one whose offset cannot be represented.
inline bool SeekSampleCount(const WFDB_HEADER* pHeader, int position, bool inSeconds,
                            int64_t* pSamples) {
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
  return !__builtin_mul_overflow(frame, FrameWidth(pHeader), pSamples);
}

// Moves the signal file to byteOffset from its start, refusing offsets the platform cannot
// seek to.
inline bool SeekSignalFile(FILE* file, int64_t byteOffset) {
  if (byteOffset < 0 ||
      static_cast<uint64_t>(byteOffset) > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  return fseeko(file, static_cast<off_t>(byteOffset), SEEK_SET) == 0;
}

#endif
