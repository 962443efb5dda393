// Records that a single interleaved stream cannot describe: signals stored in several files, or
// signals with a skew. Each signal file has its own reader state; the stored frames of all files
// are joined into record frames (signal order, each signal's samples of the frame), and a signal
// of skew s takes its samples of frame t from stored frame t + s, as the field's readers do. The
// record ends at the first frame that one of its signals has no stored frame for. What comes out
// is the stream a single file would hold, so the frame loop of FrameReader.h reads it unchanged.
#ifndef RHEO_WFDB_MERGED_READER_H
#define RHEO_WFDB_MERGED_READER_H

#include <rheo/wfdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "wfdb/ReaderState.h"
#include "wfdb/SignalDecoder.h"

struct WFDB_MERGED_FILE {
  WFDB_READER_STATE reader{};  // its own file and held sample; only pSignalFile and those used
  const SIGNAL_DECODER* decoder = nullptr;
  int64_t byteOffset = 0;      // of the file's first signal
  int64_t width = 0;           // samples of one stored frame in this file
  std::vector<long> signals;   // record signals stored here, in order
};

// Owned by the header's sample block. It closes the files it opened, all but the first, which
// the header's reader state owns as the record's signal file.
struct WFDB_MERGED_READER {
  std::vector<WFDB_MERGED_FILE> files;
  std::vector<int64_t> start;   // per signal: its first sample's place in a record frame
  std::vector<int> samples;     // per signal: samples a frame
  std::vector<int> skew;        // per signal, in frames
  int64_t width = 0;            // samples of a record frame
  int depth = 1;                // stored frames held: the largest skew plus one
  std::vector<int> ring;        // depth stored record frames
  int ringFirst = 0, ringCount = 0;
  std::vector<int> scratch;     // one stored frame of one file
  std::vector<int> out;         // the record frame being delivered
  size_t outNext = 0;

  WFDB_MERGED_READER() = default;
  WFDB_MERGED_READER(const WFDB_MERGED_READER&) = delete;
  WFDB_MERGED_READER& operator=(const WFDB_MERGED_READER&) = delete;
  ~WFDB_MERGED_READER();
};

// The Reader of FrameReader.h for a merged record.
class MergedReader {
 public:
  explicit MergedReader(WFDB_READER_STATE& state) : m_merged(*state.pBlock->pMerged) {}
  size_t Fill(int* values, size_t wanted);

 private:
  WFDB_MERGED_READER& m_merged;
};

// A merged reader for the header's signals over the opened files (one per distinct file name, in
// order of first use; files[0] is the header's signal file). Null when the record is one
// interleaved stream without skew, which the format's reader reads directly; also null, with
// *failed set, when no memory is left.
WFDB_MERGED_READER* MakeMergedReader(const WFDB_HEADER* pHeader, const std::vector<FILE*>& files,
                                     bool* failed);

// Positions every file at stored frame frame and forgets what was read ahead.
bool PositionMerged(WFDB_MERGED_READER& merged, int64_t frame);

// Record frames the files can deliver from their starts: the shortest file's frames less the
// largest skew.
uint64_t MergedFrames(const WFDB_MERGED_READER& merged);

#endif
