// Format 16 reader and writer: each sample a 16-bit two's complement value, low byte first.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "wfdb/FrameReader.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"

namespace {

// Keeps no position of its own: the stream holds it, so a reader can be built afresh for each
// call, as the free Fill does.
class Reader16 {
 public:
  explicit Reader16(WFDB_READER_STATE& state) : m_file(state.pSignalFile) {}

  // The file belongs to one header, which one thread reads at a time. An odd last byte is
  // consumed and holds no sample.
  size_t Fill(int* raw, size_t wanted) {
    // A block's worth a read, out of the stream's 64 KiB buffer (LoadSignalFile gives it).
    constexpr size_t kChunk = WFDB_SAMPLE_BLOCK::kCapacity;
    unsigned char bytes[2 * kChunk];
    size_t n = 0;
    while (n < wanted) {
      const size_t samples = std::min(wanted - n, kChunk);
      const size_t got = fread_unlocked(bytes, 1, 2 * samples, m_file);
      // Going through uint16_t to int16_t restores the sign: bytes FE FF give 0xFFFE, which is -2.
      for (size_t k = 0; k + 1 < got; k += 2)
        raw[n++] = static_cast<int16_t>(static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8)));
      // A short read ends the loop, and n then counts just the samples decoded, so the caller gets
      // less than wanted.
      if (got < 2 * samples) break;
    }
    return n;
  }

 private:
  FILE* m_file;
};

int NextSample(WFDB_HEADER* pHeader, double* values, int count) {
  return ReadFrames<Reader16>(pHeader, values, count);
}

int NextSampleEx(WFDB_HEADER* pHeader, int* values, int count) {
  return ReadFrames<Reader16>(pHeader, values, count);
}

// Each sample is a two-byte unit of its own, so an odd sample number needs no half-read pair
// restored. The held-sample fields are cleared only once the seek has succeeded.
bool Position(WFDB_READER_STATE& state, int64_t byteOffset, int64_t samples) {
  if (!SeekSignalFile(state.pSignalFile, byteOffset, samples, 2)) return false;
  state.lastValue = 0;
  state.hasLastValue = 0;
  return true;
}

size_t Fill(WFDB_READER_STATE& state, int* values, size_t wanted) {
  return Reader16(state).Fill(values, wanted);
}

uint64_t SamplesIn(uint64_t bytes) { return bytes / 2; }

uint64_t BytesOf(uint64_t samples) { return samples * 2; }

inline int16_t SampleAt(const unsigned char* b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

// Sample j of frame f starts at byte 2 * (f * signals + j), so b simply walks forward; the
// two-signal branch gives the same result.
void DecodeFrames(const unsigned char* b, size_t frames, size_t signals, int16_t* const* out) {
  if (signals == 2) {
    int16_t* first = out[0];
    int16_t* second = out[1];
    for (size_t f = 0; f < frames; ++f, b += 4) {
      first[f] = SampleAt(b);
      second[f] = SampleAt(b + 2);
    }
    return;
  }
  for (size_t f = 0; f < frames; ++f)
    for (size_t j = 0; j < signals; ++j, b += 2) out[j][f] = SampleAt(b);
}

bool Seek(WFDB_HEADER* pHeader, int position) { return SeekRecord(pHeader, position, true); }

bool SeekEx(WFDB_HEADER* pHeader, int position) { return SeekRecord(pHeader, position, false); }

// Works in chunks to fit the fixed buffer: 2500 samples go out as 1024, 1024 and 452.
void Put(SAMPLE_WRITER_STATE& state, const int* values, int* stored, size_t count) {
  unsigned char bytes[2 * kSampleWriterChunk];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kSampleWriterChunk ? count - done : kSampleWriterChunk;
    for (size_t k = 0; k < n; ++k) {
      // Keeps the low 16 bits, so 40000 is written, and reported in stored, as -25536.
      const auto bits = static_cast<uint16_t>(values[done + k]);
      bytes[2 * k] = static_cast<unsigned char>(bits & 0xFF);
      bytes[2 * k + 1] = static_cast<unsigned char>(bits >> 8);
      stored[done + k] = static_cast<int16_t>(bits);
    }
    (void)std::fwrite(bytes, 1, 2 * n, state.pFile);
    done += n;
  }
}

// Put holds nothing back, so there is nothing left to write.
void Finish(SAMPLE_WRITER_STATE&) {}

}  // namespace

const SIGNAL_HANDLER g_SignalHandler16 = {NextSample, NextSampleEx, Seek, SeekEx};
// Filled by position: SamplesIn and BytesOf have the same signature, so swapping them would still
// compile.
const SIGNAL_DECODER g_SignalDecoder16 = {16, -32768, Fill, Position, SamplesIn, BytesOf,
                                          DecodeFrames};
const SAMPLE_WRITER g_SampleWriter16 = {Put, Finish};
