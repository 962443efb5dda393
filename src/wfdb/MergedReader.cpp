// Joining the stored frames of several signal files, and skewed signals, into record frames.
#include "wfdb/MergedReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "wfdb/FrameReader.h"

// Turns samples scattered over several files, or shifted by skew, into one interleaved stream.
// MakeMergedReader groups the signals by file name and fixes each one's place in a record frame.
// Fill then hands out record frames from NextRecordFrame, which tops up a ring of stored frames
// through ReadStoredFrame and picks each signal's samples from the slot its skew points to. The
// ring and the file positions must stay in step, so a seek goes through PositionMerged, which
// moves every file and empties the ring.
WFDB_MERGED_READER::~WFDB_MERGED_READER() {
  for (size_t f = 1; f < files.size(); ++f) {
    // The stream is null when MakeMergedReader gave the files back after a failed allocation.
    if (files[f].reader.pSignalFile != nullptr) std::fclose(files[f].reader.pSignalFile);
  }
}

namespace {

// Reads the next stored frame of every file into ring slot slot. False when a file ends first.
bool ReadStoredFrame(WFDB_MERGED_READER& m, int slot) {
  int* frame = m.ring.data() + static_cast<size_t>(slot) * static_cast<size_t>(m.width);
  for (WFDB_MERGED_FILE& file : m.files) {
    const auto wanted = static_cast<size_t>(file.width);
    if (file.decoder->Fill(file.reader, m.scratch.data(), wanted) != wanted) return false;
    const int* in = m.scratch.data();
    for (long signal : file.signals) {
      const int n = m.samples[static_cast<size_t>(signal)];
      // Spreads the file's samples to their places in the record frame: with one sample each, a
      // file holding signals 0 and 2 fills places 0 and 2, leaving place 1 to another file.
      std::memcpy(frame + m.start[static_cast<size_t>(signal)], in, sizeof(int) * static_cast<size_t>(n));
      in += n;
    }
  }
  return true;
}

// The next record frame into out. False at the record's end.
bool NextRecordFrame(WFDB_MERGED_READER& m) {
  // The first call after positioning reads depth frames, later ones a single frame.
  while (m.ringCount < m.depth) {
    if (!ReadStoredFrame(m, (m.ringFirst + m.ringCount) % m.depth)) return false;
    ++m.ringCount;
  }
  for (size_t i = 0; i < m.samples.size(); ++i) {
    // With depth 3, ringFirst 2 and skew 2 this is slot (2 + 2) % 3 = 1. A skew is at most depth -
    // 1, so the slot is among those held.
    const int slot = (m.ringFirst + m.skew[i]) % m.depth;
    const int* from = m.ring.data() + static_cast<size_t>(slot) * static_cast<size_t>(m.width) +
                      m.start[i];
    std::memcpy(m.out.data() + m.start[i], from, sizeof(int) * static_cast<size_t>(m.samples[i]));
  }
  // Skews are never negative, so no later record frame needs the oldest slot.
  m.ringFirst = (m.ringFirst + 1) % m.depth;
  --m.ringCount;
  m.outNext = 0;
  return true;
}

}  // namespace

size_t MergedReader::Fill(int* values, size_t wanted) {
  WFDB_MERGED_READER& m = m_merged;
  size_t n = 0;
  while (n < wanted) {
    // A partly delivered frame carries over: with frames of 3 values and 4 wanted, the other 2
    // open the next call.
    if (m.outNext == m.out.size() && !NextRecordFrame(m)) break;
    const size_t take = std::min(wanted - n, m.out.size() - m.outNext);
    std::memcpy(values + n, m.out.data() + m.outNext, sizeof(int) * take);
    m.outNext += take;
    n += take;
  }
  return n;
}

WFDB_MERGED_READER* MakeMergedReader(const WFDB_HEADER* pHeader, const std::vector<FILE*>& files,
                                     bool* failed) {
  *failed = false;
  const long signals = pHeader->NumberOfSignals;
  bool skewed = false;
  for (long i = 0; i < signals; ++i) skewed = skewed || pHeader->Signal[i].Skew > 0;
  if (files.size() <= 1 && !skewed) return nullptr;

  auto* m = new (std::nothrow) WFDB_MERGED_READER;
  if (m == nullptr) {
    *failed = true;
    return nullptr;
  }
  try {
    std::vector<std::string> names;
    for (long i = 0; i < signals; ++i) {
      const WFDB_SIGNAL& signal = pHeader->Signal[i];
      const std::string name(signal.FileName, strnlen(signal.FileName, sizeof signal.FileName));
      // The index in names is also the index in m->files and in the caller's files, so all three
      // must keep order of first use.
      size_t f = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
      if (f == names.size()) {
        names.push_back(name);
        WFDB_MERGED_FILE file;
        file.reader.pSignalFile = f < files.size() ? files[f] : nullptr;
        // All signals of a file are read in the format of its first.
        file.decoder = DecoderOf(signal.Format);
        if (file.decoder == nullptr) file.decoder = &g_SignalDecoder16;
        file.byteOffset = signal.ByteOffset;
        m->files.push_back(file);
      }
      const int n = SamplesOf(signal);
      m->files[f].signals.push_back(i);
      m->files[f].width += n;
      // Taken before width grows: 2, 1 and 1 samples a frame start at 0, 2 and 3.
      m->start.push_back(m->width);
      m->samples.push_back(n);
      m->skew.push_back(signal.Skew > 0 ? signal.Skew : 0);
      m->width += n;
      m->depth = std::max(m->depth, m->skew.back() + 1);
    }
    int64_t widest = 0;
    for (const WFDB_MERGED_FILE& file : m->files) widest = std::max(widest, file.width);
    m->ring.assign(static_cast<size_t>(m->depth) * static_cast<size_t>(m->width), 0);
    m->scratch.assign(static_cast<size_t>(widest), 0);
    m->out.assign(static_cast<size_t>(m->width), 0);
    // Marks out as used up, so the first Fill reads a frame instead of delivering these zeros.
    m->outNext = m->out.size();
  } catch (const std::bad_alloc&) {
    // The files belong to the caller until the reader is made.
    for (WFDB_MERGED_FILE& file : m->files) file.reader.pSignalFile = nullptr;
    delete m;
    *failed = true;
    return nullptr;
  }
  return m;
}

bool PositionMerged(WFDB_MERGED_READER& m, int64_t frame) {
  for (WFDB_MERGED_FILE& file : m.files) {
    int64_t samples;
    if (__builtin_mul_overflow(frame, file.width, &samples)) return false;
    if (!file.decoder->Position(file.reader, file.byteOffset, samples)) return false;
  }
  m.ringFirst = m.ringCount = 0;
  m.outNext = m.out.size();
  return true;
}

uint64_t MergedFrames(const WFDB_MERGED_READER& m) {
  uint64_t frames = std::numeric_limits<uint64_t>::max();
  for (const WFDB_MERGED_FILE& file : m.files) {
    struct stat status {};
    if (fstat(fileno(file.reader.pSignalFile), &status) != 0 || status.st_size <= file.byteOffset)
      return 0;
    const uint64_t bytes = static_cast<uint64_t>(status.st_size - file.byteOffset);
    // The division drops an incomplete last frame.
    frames = std::min(frames, file.decoder->SamplesIn(bytes) / static_cast<uint64_t>(file.width));
  }
  const auto lag = static_cast<uint64_t>(m.depth - 1);
  // Shortest file 900 frames, depth 3: 898 record frames. The test keeps the unsigned subtraction
  // from wrapping.
  return frames > lag ? frames - lag : 0;
}
