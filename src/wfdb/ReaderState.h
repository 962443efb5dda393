// Layout of the reading state that the signal and annotation readers keep in a header's
// Reserved area, and the only code that touches those bytes.
#ifndef RHEO_WFDB_READER_STATE_H
#define RHEO_WFDB_READER_STATE_H

#include <rheo/wfdb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

struct WFDB_READER_STATE {
  FILE* pSignalFile;
  int16_t lastValue;     // second sample of the last format-212 pair, not yet delivered
  uint8_t hasLastValue;  // nonzero while lastValue waits
  FILE* pAnnotationFile;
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

#endif
