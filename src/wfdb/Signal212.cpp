// Format 212 reader and writer: 12-bit two's complement samples packed in pairs into 3 bytes.
// Pairs run across signals and frames, so the second sample of a pair may wait in the reader's
// or the writer's state between calls. A stream of an odd sample count ends in a group of two
// bytes: its last sample.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "wfdb/FrameReader.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"

namespace {

// Bit 11 to the sign, without a branch.
int SignExtend(int raw) { return static_cast<int32_t>(static_cast<uint32_t>(raw) << 20) >> 20; }

// Reads the next group as its raw 12-bit samples and returns how many it holds: 2 for a whole
// group, 1 for a final two-byte group, 0 at the end of the file (a lone last byte included).
int ReadGroup(FILE* file, int* first, int* second) {
  const int b0 = getc_unlocked(file);
  if (b0 == EOF) return 0;
  const int b1 = getc_unlocked(file);
  if (b1 == EOF) return 0;
  *first = b0 | ((b1 & 0x0F) << 8);
  const int b2 = getc_unlocked(file);
  if (b2 == EOF) return 1;
  *second = b2 | ((b1 & 0xF0) << 4);
  return 2;
}

// The signed samples of a group of three bytes.
inline int FirstOfGroup(const unsigned char* b) { return SignExtend(b[0] | ((b[1] & 0x0F) << 8)); }
inline int SecondOfGroup(const unsigned char* b) { return SignExtend(b[2] | ((b[1] & 0xF0) << 4)); }

// A group's samples from its bytes and the next one read as one word (low byte first), to int16
// with bit 11 as the sign: a quarter fewer instructions than byte by byte.
inline uint32_t GroupWord(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline int16_t FirstOfWord(uint32_t v) {
  return static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(v << 4)) >> 4);
}
inline int16_t SecondOfWord(uint32_t v) {
  return static_cast<int16_t>(
      static_cast<int16_t>(static_cast<uint16_t>((v & 0xF000) | ((v >> 12) & 0x0FF0))) >> 4);
}

class Reader212 {
 public:
  explicit Reader212(WFDB_READER_STATE& state) : m_state(state) {}

  // Reads exactly the groups the wanted samples need; a group's second sample that is not
  // wanted waits in the state, as between calls.
  size_t Fill(int* values, size_t wanted) {
    size_t n = 0;
    if (wanted > 0 && m_state.hasLastValue) {
      m_state.hasLastValue = 0;
      values[n++] = SignExtend(m_state.lastValue);
    }
    // A block's worth a read, out of the stream's 64 KiB buffer (LoadSignalFile gives it).
    constexpr size_t kChunkGroups = WFDB_SAMPLE_BLOCK::kCapacity / 2;
    // A byte beyond the chunk: a group is read as a word with the next group's first byte.
    unsigned char bytes[3 * kChunkGroups + 1];
    while (n < wanted) {
      const size_t groups = std::min((wanted - n + 1) / 2, kChunkGroups);
      const size_t got = fread_unlocked(bytes, 1, 3 * groups, m_state.pSignalFile);
      bytes[got] = 0;
      const size_t whole = std::min(got / 3, (wanted - n) / 2);
      const unsigned char* b = bytes;
      int* out = values + n;
      // A word a group: byte by byte, the decoding set the reading's pace.
      for (size_t g = 0; g < whole; ++g, b += 3, out += 2) {
        const uint32_t v = GroupWord(b);
        out[0] = FirstOfWord(v);
        out[1] = SecondOfWord(v);
      }
      n += 2 * whole;
      if (whole < got / 3) {
        // One sample still wanted: the group's second waits.
        values[n++] = FirstOfGroup(b);
        m_state.lastValue = static_cast<int16_t>(b[2] | ((b[1] & 0xF0) << 4));
        m_state.hasLastValue = 1;
        b += 3;
      }
      if (got < 3 * groups) {
        // The stream ends: a final two-byte group holds one sample, a lone byte none.
        if (got % 3 == 2) values[n++] = FirstOfGroup(b);
        break;
      }
    }
    return n;
  }

 private:
  WFDB_READER_STATE& m_state;
};

int NextSample(WFDB_HEADER* pHeader, double* values, int count) {
  return ReadFrames<Reader212>(pHeader, values, count);
}

int NextSampleEx(WFDB_HEADER* pHeader, int* values, int count) {
  return ReadFrames<Reader212>(pHeader, values, count);
}

bool Position(WFDB_READER_STATE& state, int64_t byteOffset, int64_t samples) {
  FILE* file = state.pSignalFile;
  const off_t before = ftello(file);
  if (!SeekSignalFile(file, byteOffset, samples / 2, 3)) return false;
  int held = 0, first, second = 0;
  if (samples % 2 != 0) {
    // The target is the second sample of this group: read it now and hold it back. A final
    // two-byte group has none, and the target is then the end of the stream.
    held = ReadGroup(file, &first, &second) - 1;
    if (held < 0) {
      if (before >= 0) (void)fseeko(file, before, SEEK_SET);
      return false;
    }
  }
  state.lastValue = static_cast<int16_t>(held != 0 ? second : 0);
  state.hasLastValue = static_cast<uint8_t>(held);
  return true;
}

size_t Fill(WFDB_READER_STATE& state, int* values, size_t wanted) {
  return Reader212(state).Fill(values, wanted);
}

uint64_t SamplesIn(uint64_t bytes) { return bytes / 3 * 2 + (bytes % 3 == 2 ? 1 : 0); }

uint64_t BytesOf(uint64_t samples) { return samples / 2 * 3 + (samples % 2 != 0 ? 2 : 0); }

void DecodeFrames(const unsigned char* b, size_t frames, size_t signals, int16_t* const* out) {
  if (frames == 0) return;
  if (signals % 2 == 0) {
    // Every frame but the last has bytes after each of its groups for a whole word.
    const size_t worded = frames - 1;
    if (signals == 2) {
      int16_t* first = out[0];
      int16_t* second = out[1];
      for (size_t f = 0; f < worded; ++f, b += 3) {
        const uint32_t v = GroupWord(b);
        first[f] = FirstOfWord(v);
        second[f] = SecondOfWord(v);
      }
    } else {
      for (size_t f = 0; f < worded; ++f) {
        for (size_t j = 0; j < signals; j += 2, b += 3) {
          const uint32_t v = GroupWord(b);
          out[j][f] = FirstOfWord(v);
          out[j + 1][f] = SecondOfWord(v);
        }
      }
    }
    for (size_t j = 0; j < signals; j += 2, b += 3) {
      out[j][worded] = static_cast<int16_t>(FirstOfGroup(b));
      out[j + 1][worded] = static_cast<int16_t>(SecondOfGroup(b));
    }
    return;
  }
  // A group's pair runs across two frames; of an odd count the last group's first alone.
  size_t j = 0, f = 0;
  for (size_t k = 0; k < frames * signals; ++k) {
    const unsigned char* group = b + k / 2 * 3;
    out[j][f] = static_cast<int16_t>(k % 2 == 0 ? FirstOfGroup(group) : SecondOfGroup(group));
    if (++j == signals) {
      j = 0;
      ++f;
    }
  }
}

bool Seek(WFDB_HEADER* pHeader, int position) { return SeekRecord(pHeader, position, true); }

bool SeekEx(WFDB_HEADER* pHeader, int position) { return SeekRecord(pHeader, position, false); }

// Packs a group: the low bytes of both samples, their high nibbles between them (the first
// sample's low, the second's high). Returns the bytes written: a group without a second sample
// stops after two.
size_t PackGroup(unsigned char* bytes, unsigned first, unsigned second, bool hasSecond) {
  bytes[0] = static_cast<unsigned char>(first & 0xFF);
  bytes[1] = static_cast<unsigned char>(((first >> 8) & 0x0F) | ((second >> 4) & 0xF0));
  if (!hasSecond) return 2;
  bytes[2] = static_cast<unsigned char>(second & 0xFF);
  return 3;
}

// A sample without its pair waits in the state for the next call.
void Put(SAMPLE_WRITER_STATE& state, const int* values, int* stored, size_t count) {
  unsigned char bytes[3 * kSampleWriterChunk / 2 + 3];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kSampleWriterChunk ? count - done : kSampleWriterChunk;
    const int* in = values + done;
    int* out = stored + done;
    size_t length = 0, k = 0;
    if (state.hasHeldValue) {
      const unsigned bits = static_cast<unsigned>(in[0]) & 0xFFF;
      out[0] = SignExtend(static_cast<int>(bits));
      length += PackGroup(bytes, static_cast<unsigned>(state.heldValue), bits, true);
      state.hasHeldValue = false;
      k = 1;
    }
    // Whole pairs without a test between them.
    for (; k + 1 < n; k += 2) {
      const unsigned first = static_cast<unsigned>(in[k]) & 0xFFF;
      const unsigned second = static_cast<unsigned>(in[k + 1]) & 0xFFF;
      out[k] = SignExtend(static_cast<int>(first));
      out[k + 1] = SignExtend(static_cast<int>(second));
      length += PackGroup(bytes + length, first, second, true);
    }
    if (k < n) {
      const unsigned bits = static_cast<unsigned>(in[k]) & 0xFFF;
      out[k] = SignExtend(static_cast<int>(bits));
      state.heldValue = static_cast<int>(bits);
      state.hasHeldValue = true;
    }
    (void)std::fwrite(bytes, 1, length, state.pFile);
    done += n;
  }
}

void Finish(SAMPLE_WRITER_STATE& state) {
  if (!state.hasHeldValue) return;
  unsigned char bytes[2];
  (void)std::fwrite(bytes, 1, PackGroup(bytes, static_cast<unsigned>(state.heldValue), 0, false),
                    state.pFile);
  state.hasHeldValue = false;
}

}  // namespace

const SIGNAL_HANDLER g_SignalHandler212 = {NextSample, NextSampleEx, Seek, SeekEx};
const SIGNAL_DECODER g_SignalDecoder212 = {212, -2048, Fill, Position, SamplesIn, BytesOf,
                                           DecodeFrames};
const SAMPLE_WRITER g_SampleWriter212 = {Put, Finish};
