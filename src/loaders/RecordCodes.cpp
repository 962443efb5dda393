// Whole-record codes from the signal file into the buffers (RecordCodes.h). Each range of frames
// is read with pread into a chunk of its own and decoded into place; missing codes are held over
// within a range at once, and across ranges, in order, once every range is done.
#include "loaders/RecordCodes.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "platform/Thread.h"
#include "playback/WaveformState.h"
#include "wfdb/ReaderState.h"
#include "wfdb/SignalDecoder.h"

uint64_t g_nParallelLoadBytes = uint64_t{64} << 20;

namespace {

// Bytes of the signal file read at a time by each range.
constexpr size_t kChunkBytes = size_t{192} << 10;
// Threads for a large record: a day of twelve leads is 2 GB of buffers, and faulting their pages
// in costs as much as decoding them; both spread over threads.
constexpr long kMaxThreads = 4;

// Holds the last code over the missing ones (invalid) of n codes, last the code before them; a
// last of invalid leaves a leading run missing, for the range before to fill.
void HoldOverMissing(int16_t* codes, size_t n, int16_t invalid, int16_t& last) {
  // Most records miss none: a scan the compiler vectorises finds that (in lanes of 16 bits).
  int16_t missing = 0;
  for (size_t k = 0; k < n; ++k) missing |= static_cast<int16_t>(-(codes[k] == invalid));
  if (missing == 0) {
    if (n > 0) last = codes[n - 1];
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    if (codes[k] == invalid) {
      codes[k] = last;
    } else {
      last = codes[k];
    }
  }
}

// Bytes read at offset until n or the file's end; fewer on an error.
size_t ReadAt(int fd, unsigned char* bytes, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, bytes + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// One range of frames [first, end) and all it needs, made before its thread starts.
struct CodeRange {
  const SIGNAL_DECODER* decoder = nullptr;
  int fd = -1;
  off_t start = 0;  // the stream's first byte
  size_t signals = 0, recordSignals = 0, chunkFrames = 0;
  uint64_t first = 0, end = 0;  // first even, so that it starts a format-212 group
  const std::vector<int16_t>* invalid = nullptr;  // per signal
  std::vector<unsigned char> bytes;
  std::vector<int16_t> scratch;  // the record's signals beyond the host's header
  std::vector<int16_t*> out;
  std::vector<int16_t> last;  // per signal: its last code present, invalid while none
  uint64_t read = 0;          // frames decoded: end - first unless the file was cut short
  unsigned long thread = 0;
};

void DecodeRange(CodeRange& r) {
  for (uint64_t i = r.first; i < r.end;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(r.chunkFrames, r.end - i));
    const size_t wanted = r.decoder->BytesOf(want * r.recordSignals);
    const auto at = static_cast<off_t>(r.decoder->BytesOf(i * r.recordSignals));
    const size_t got = ReadAt(r.fd, r.bytes.data(), wanted, r.start + at);
    const size_t whole = got == wanted ? want : r.decoder->SamplesIn(got) / r.recordSignals;
    for (size_t j = 0; j < r.signals; ++j) r.out[j] = g_pECGCodes[j] + i;
    r.decoder->DecodeFrames(r.bytes.data(), whole, r.recordSignals, r.out.data());
    for (size_t j = 0; j < r.signals; ++j)
      HoldOverMissing(g_pECGCodes[j] + i, whole, (*r.invalid)[j], r.last[j]);
    i += whole;
    r.read = i - r.first;
    if (got < wanted) return;
  }
}

void* DecodeRangeThread(void* range) {
  DecodeRange(*static_cast<CodeRange*>(range));
  return nullptr;
}

// The ranges of a record: one, or for buffers beyond g_nParallelLoadBytes one a thread.
long RangeCount(uint64_t count, long signals) {
  const double bytes = static_cast<double>(count) * static_cast<double>(signals) * 2.0;
  if (bytes <= static_cast<double>(g_nParallelLoadBytes) || count < 4) return 1;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return std::clamp(processors, 1L, kMaxThreads);
}

}  // namespace

bool ReadRecordCodes(WFDB_HEADER* wfdb, long signals, uint64_t count, std::vector<int16_t>& held) {
  WFDB_READER_STATE state = LoadReaderState(wfdb);
  const SIGNAL_DECODER* decoder = DecoderOf(wfdb->Signal[0].Format);
  if (decoder == nullptr || state.pSignalFile == nullptr || state.pBlock == nullptr ||
      state.pBlock->pMerged != nullptr || state.pBlock->next != state.pBlock->end ||
      state.hasLastValue != 0 || signals <= 0 || signals > wfdb->NumberOfSignals)
    return false;
  const off_t start = ftello(state.pSignalFile);
  if (start < 0) return false;
  const auto kept = static_cast<size_t>(signals);
  const auto recordSignals = static_cast<size_t>(wfdb->NumberOfSignals);
  std::vector<int16_t> invalid(kept);
  for (size_t j = 0; j < kept; ++j)
    invalid[j] = static_cast<int16_t>(InvalidCodeOf(wfdb->Signal[j]));
  // An even count of frames a chunk and a range, so that each starts at a format-212 group.
  const size_t chunkFrames = std::max<size_t>(2, kChunkBytes / 2 / recordSignals / 2 * 2);
  const long n = RangeCount(count, signals);
  const uint64_t share = (count + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
  std::vector<CodeRange> ranges(static_cast<size_t>(n));
  for (long k = 0; k < n; ++k) {
    CodeRange& r = ranges[static_cast<size_t>(k)];
    r.decoder = decoder;
    r.fd = fileno(state.pSignalFile);
    r.start = start;
    r.signals = kept;
    r.recordSignals = recordSignals;
    r.chunkFrames = chunkFrames;
    r.first = std::min(count, (share + 1) / 2 * 2 * static_cast<uint64_t>(k));
    r.end = std::min(count, (share + 1) / 2 * 2 * static_cast<uint64_t>(k + 1));
    if (k == n - 1) r.end = count;
    r.invalid = &invalid;
    r.bytes.resize(decoder->BytesOf(chunkFrames * recordSignals));
    r.scratch.resize((recordSignals - kept) * chunkFrames);
    r.out.resize(recordSignals);
    for (size_t j = kept; j < recordSignals; ++j)
      r.out[j] = r.scratch.data() + (j - kept) * chunkFrames;
    r.last = invalid;
  }
  // The first range on this thread; a range whose thread cannot start, too.
  for (size_t k = 1; k < ranges.size(); ++k) {
    if (CreateThread(&ranges[k].thread, DecodeRangeThread, &ranges[k])) {
      SetThreadName(ranges[k].thread, "rheo-load");
    } else {
      ranges[k].thread = 0;
    }
  }
  DecodeRange(ranges[0]);
  for (size_t k = 1; k < ranges.size(); ++k) {
    if (ranges[k].thread != 0) {
      JoinThread(ranges[k].thread);
    } else {
      DecodeRange(ranges[k]);
    }
  }

  // Missing codes that open a range take the last code before it, range by range; frames after
  // a range cut short are not the record's.
  bool whole = true;
  for (const CodeRange& r : ranges) {
    if (!whole) {
      for (size_t j = 0; j < kept; ++j) std::fill_n(g_pECGCodes[j] + r.first, r.read, int16_t{0});
      continue;
    }
    for (size_t j = 0; j < kept; ++j) {
      int16_t* codes = g_pECGCodes[j] + r.first;
      for (uint64_t i = 0; i < r.read && codes[i] == invalid[j]; ++i) codes[i] = held[j];
      if (r.last[j] != invalid[j]) held[j] = r.last[j];
    }
    whole = r.read == r.end - r.first;
  }
  if (!whole) {
    // A file cut short stays at its end, as the reader leaves it.
    (void)fseeko(state.pSignalFile, 0, SEEK_END);
    return true;
  }
  // Of an odd count of format-212 samples, the last group's second waits in the state.
  (void)decoder->Position(state, start, static_cast<int64_t>(count * recordSignals));
  StoreReaderState(wfdb, state);
  return true;
}
