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
  // Physical values of format 212's 4096 codes, kCodes per signal, for the signals' scales in
  // scale (the host may change a header between calls); made by the first physical read.
  static constexpr size_t kCodes = 4096;
  struct CODE_SCALE {
    int baseline;
    double gain;
    bool operator==(const CODE_SCALE& other) const {
      return baseline == other.baseline && std::memcmp(&gain, &other.gain, sizeof gain) == 0;
    }
  };
  std::vector<CODE_SCALE> scale;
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
