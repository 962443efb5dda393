// The frame loop and positioning arithmetic shared by the format readers. A format supplies a
// Reader type with:
//   explicit Reader(WFDB_READER_STATE&)      bound to the header's state for one call
//   bool Take(int* raw)                      next sample of the stream; false at its end
//   static int DACEx(int raw)                signed ADC value of a raw sample
//   static double DAC(const WFDB_SIGNAL&, int raw)   physical value of a raw sample
#ifndef RHEO_WFDB_FRAME_READER_H
#define RHEO_WFDB_FRAME_READER_H

#include <rheo/wfdb.h>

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

// Reads count frames; Value is double (physical values, frame mean) or int (ADC values, frame
// mean rounded toward zero). Returns the frames completed before the stream ended.
template <class Reader, class Value>
int ReadFrames(WFDB_HEADER* pHeader, Value* values, int count) {
  if (pHeader == nullptr || values == nullptr || count <= 0) return 0;
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile == nullptr) return 0;
  Reader reader(state);
  const long signals = pHeader->NumberOfSignals;
  int frame = 0;
  for (; frame < count; ++frame) {
    Value* out = values + static_cast<size_t>(frame) * static_cast<size_t>(signals);
    bool complete = true;
    for (long i = 0; i < signals && complete; ++i) {
      const WFDB_SIGNAL& signal = pHeader->Signal[i];
      const int samples = SamplesOf(signal);
      double physical = 0;
      int64_t adc = 0;
      for (int k = 0; k < samples; ++k) {
        int raw;
        if (!reader.Take(&raw)) {
          complete = false;
          break;
        }
        if constexpr (std::is_same_v<Value, double>) {
          physical += Reader::DAC(signal, raw);
        } else {
          adc += Reader::DACEx(raw);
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
    if (!complete) break;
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
