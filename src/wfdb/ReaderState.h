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
  // signals, made by the first physical read for each signal's line from Format to ADCBaseLine
  // as it stood (scale): the host may change a header between calls.
  static constexpr size_t kCodes = 4096;
  static constexpr size_t kMaxTableSignals = 64;
  static constexpr size_t kScaleBytes =
      offsetof(WFDB_SIGNAL, ADCBaseLine) + sizeof(int) - offsetof(WFDB_SIGNAL, Format);
  size_t tableSignals = 0;
  unsigned char scale[kMaxTableSignals][kScaleBytes];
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
  return std::memcmp(&signal.Format, block.scale[i], WFDB_SAMPLE_BLOCK::kScaleBytes) == 0;
}

// Nonzero where the scale differs, without a branch, for the short path: the words of the
// line's format and samples a frame, gain and baseline (the last overlapping the gain) against
// the table's. Skew and byte offset, between them, change no value.
inline uint64_t TableScaleDiffers(const WFDB_SAMPLE_BLOCK& block, const WFDB_SIGNAL& signal,
                                  size_t i) {
  constexpr size_t kGain = offsetof(WFDB_SIGNAL, ADCGain) - offsetof(WFDB_SIGNAL, Format);
  constexpr size_t kLast = WFDB_SAMPLE_BLOCK::kScaleBytes - 8;
  static_assert(offsetof(WFDB_SIGNAL, SamplesPerFrame) - offsetof(WFDB_SIGNAL, Format) == 4 &&
                kLast > kGain && kLast < kGain + 8);
  const auto* line = reinterpret_cast<const unsigned char*>(&signal.Format);
  uint64_t difference = 0;
  for (size_t at : {size_t{0}, kGain, kLast}) {
    uint64_t mine, kept;
    std::memcpy(&mine, line + at, sizeof mine);
    std::memcpy(&kept, block.scale[i] + at, sizeof kept);
    difference |= mine ^ kept;
  }
  return difference;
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
