// Layout of the reading state that the signal and annotation readers keep in a header's
// Reserved area, and the only code that touches those bytes.
#ifndef RHEO_WFDB_READER_STATE_H
#define RHEO_WFDB_READER_STATE_H

#include <rheo/wfdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileHelpers.h"

// The part of a signal's line that its physical values depend on, Format to ADCBaseLine (Skew and
// ByteOffset lie between and are kept too: one compare covers them all), as two overlapping
// 16-byte words, so that a check for a changed line is four loads and no branch per signal.
using ScaleWord = uint64_t __attribute__((vector_size(16)));
struct LINE_SCALE {
  static constexpr size_t kBytes =
      offsetof(WFDB_SIGNAL, ADCBaseLine) + sizeof(int) - offsetof(WFDB_SIGNAL, Format);
  static_assert(kBytes > sizeof(ScaleWord) && kBytes <= 2 * sizeof(ScaleWord));
  ScaleWord word[2];
};

inline LINE_SCALE ScaleOf(const WFDB_SIGNAL& signal) {
  const auto* line = reinterpret_cast<const unsigned char*>(&signal.Format);
  LINE_SCALE scale;
  std::memcpy(&scale.word[0], line, sizeof(ScaleWord));
  std::memcpy(&scale.word[1], line + LINE_SCALE::kBytes - sizeof(ScaleWord), sizeof(ScaleWord));
  return scale;
}

// Nonzero where the signal's line differs from the scale kept.
inline ScaleWord ScaleDifference(const LINE_SCALE& kept, const WFDB_SIGNAL& signal) {
  const LINE_SCALE now = ScaleOf(signal);
  return (now.word[0] ^ kept.word[0]) | (now.word[1] ^ kept.word[1]);
}

inline bool IsZero(ScaleWord word) { return (word[0] | word[1]) == 0; }

// Samples decoded ahead of the frames asked for, so that a call for one frame copies values
// instead of reading and decoding a group. It belongs to the header: made when its signal file is
// opened, emptied when the file is replaced or the reading repositioned, freed with the header.
// The signal file stands after the last sample decoded; the reading stands at next. Like the
// file, it is shared by a copy of the header and released only with the header WFDBReadHeader
// made.
struct WFDB_MERGED_READER;  // MergedReader.h

struct WFDB_SAMPLE_BLOCK {
  static constexpr size_t kCapacity = 4096;
  size_t next = 0;       // the first sample not yet delivered
  size_t end = 0;        // samples decoded
  // The reader of a record in several files or with skewed signals, else null (the stream is
  // then the signal file's own); replaced with the signal file.
  WFDB_MERGED_READER* pMerged = nullptr;
  // The stdio buffers of the header's signal files, replaced with them once they are closed.
  std::vector<CStreamBuffer> buffers;
  // Physical values of format 212's 4096 codes, kCodes for each of the first tableSignals
  // signals, made by the first physical read for each signal's line as it stood (scale): the
  // host may change a header between calls.
  static constexpr size_t kCodes = 4096;
  static constexpr size_t kMaxTableSignals = 64;
  size_t tableSignals = 0;
  LINE_SCALE scale[kMaxTableSignals];
  std::vector<double> physical;
  int value[kCapacity];  // signed ADC values in stream order
};

struct WFDB_READER_STATE {
  FILE* pSignalFile;
  int16_t lastValue;     // second sample of the last format-212 pair, not yet decoded
  uint8_t hasLastValue;  // nonzero while lastValue waits
  FILE* pAnnotationFile;
  WFDB_SAMPLE_BLOCK* pBlock;  // with pSignalFile, else null
};

static_assert(sizeof(WFDB_READER_STATE) <= sizeof(WFDB_HEADER::Reserved),
              "the reading state must fit the header's reserved area");

// Reserved sits on a 4-byte boundary only, so the state is copied rather than overlaid: a
// pointer read in place would be misaligned on 64-bit builds.
inline WFDB_READER_STATE LoadReaderState(const WFDB_HEADER* pHeader) {
  WFDB_READER_STATE state;
  std::memcpy(&state, pHeader->Reserved, sizeof state);
  return state;
}

inline void StoreReaderState(WFDB_HEADER* pHeader, const WFDB_READER_STATE& state) {
  std::memcpy(pHeader->Reserved, &state, sizeof state);
}

// Whether the signal's line still has the scale that the block's table was made for.
inline bool HasTableScale(const WFDB_SAMPLE_BLOCK& block, const WFDB_SIGNAL& signal, size_t i) {
  return IsZero(ScaleDifference(block.scale[i], signal));
}

// The sample block alone, for the short path of a read: a header holds one exactly while it
// holds a signal file.
inline WFDB_SAMPLE_BLOCK* LoadSampleBlock(const WFDB_HEADER* pHeader) {
  WFDB_SAMPLE_BLOCK* block;
  std::memcpy(&block, pHeader->Reserved + offsetof(WFDB_READER_STATE, pBlock), sizeof block);
  return block;
}

// Drops the samples decoded ahead, as a positioning must: they follow the old position.
inline void EmptySampleBlock(const WFDB_READER_STATE& state) {
  if (state.pBlock != nullptr) state.pBlock->next = state.pBlock->end = 0;
}

#endif
