// Record access: opening a record by its header's path and its signal file, choosing the format
// reader, reading frames and positioning through it, and releasing a header with its files.
#include "wfdb/Record.h"

#include "wfdb/HeaderParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "wfdb/FrameReader.h"
#include "wfdb/MergedReader.h"
#include "wfdb/ReaderState.h"
#include "wfdb/SignalDecoder.h"

const SIGNAL_HANDLER* GetSignalHandler(WFDB_HEADER* pHeader) {
  if (pHeader == nullptr || pHeader->NumberOfSignals < 1) return nullptr;
  // The first signal's format names the reader; a record of several files reads each file in
  // the format of its own first signal (MergedReader.h).
  switch (pHeader->Signal[0].Format) {
    case 16: return &g_SignalHandler16;
    case 212: return &g_SignalHandler212;
    default: return nullptr;
  }
}

FILE* GetSignalFile(WFDB_HEADER* pHeader) {
  return pHeader != nullptr ? LoadReaderState(pHeader).pSignalFile : nullptr;
}

int IsReadableHeader(WFDB_HEADER* pHeader) {
  return GetSignalFile(pHeader) != nullptr && GetSignalHandler(pHeader) != nullptr;
}

bool WFDBLoadSignal(const char* pathName, WFDB_HEADER* pHeader) {
  ClearRefusal();  // a notice of signals not read is this call's
  return LoadSignalFile(pathName, pHeader, LinkRule::Follow);
}

namespace {

std::string FileNameOf(const WFDB_SIGNAL& signal) {
  return std::string(signal.FileName, strnlen(signal.FileName, sizeof signal.FileName));
}

// Removes the signals whose file is not in kept (by name), keeping the order of the others.
// Returns the descriptions of those removed, "vx, vy, vz".
std::string DropSignalsOutside(WFDB_HEADER* pHeader, const std::vector<std::string>& kept) {
  std::string dropped;
  long to = 0;
  for (long from = 0; from < pHeader->NumberOfSignals; ++from) {
    const WFDB_SIGNAL& signal = pHeader->Signal[from];
    if (std::find(kept.begin(), kept.end(), FileNameOf(signal)) == kept.end()) {
      if (!dropped.empty()) dropped += ", ";
      dropped += signal.Description[0] != '\0' ? signal.Description
                                               : "signal " + std::to_string(from);
      continue;
    }
    if (to != from) std::memcpy(&pHeader->Signal[to], &signal, sizeof signal);
    ++to;
  }
  for (long k = to; k < pHeader->NumberOfSignals; ++k)
    std::memset(&pHeader->Signal[k], 0, sizeof pHeader->Signal[k]);
  pHeader->NumberOfSignals = to;
  return dropped;
}

}  // namespace

bool LoadSignalFile(const char* pathName, WFDB_HEADER* pHeader, LinkRule links) {
  if (pHeader == nullptr || pathName == nullptr || pHeader->NumberOfSignals < 1) return false;
  if (pHeader->Signal[0].FileName[0] == '\0') return false;

  std::string folder(pathName);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // One file per distinct name, in order of first use; a signal without a file name has none.
  std::vector<std::string> names, kept, reasons;
  std::vector<FILE*> files;
  try {
    for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
      const std::string name = FileNameOf(pHeader->Signal[i]);
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      FILE* file = name.empty() ? nullptr : OpenRegularStream((folder + name).c_str(), links);
      if (file != nullptr) {
        kept.push_back(name);
        files.push_back(file);
      } else {
        reasons.push_back(name.empty() ? "a signal without a file" : "signal file " +
                                                                      std::string(LastRefusalText()));
      }
    }
  } catch (const std::bad_alloc&) {
    for (FILE* file : files) std::fclose(file);
    return false;
  }
  if (files.empty()) return false;
  // Declared after the files' loop and before their closing on every way out: a buffer outlives
  // its stream.
  std::vector<CStreamBuffer> buffers;
  try {
    buffers.resize(files.size());
  } catch (const std::bad_alloc&) {
    for (FILE* file : files) std::fclose(file);
    return false;
  }
  for (size_t k = 0; k < files.size(); ++k) (void)buffers[k].Attach(files[k]);

  WFDB_READER_STATE state = LoadReaderState(pHeader);
  WFDB_SAMPLE_BLOCK* block = state.pBlock;
  if (block == nullptr) block = new (std::nothrow) WFDB_SAMPLE_BLOCK;
  if (block == nullptr) {
    for (FILE* file : files) std::fclose(file);
    return false;
  }
  state.pBlock = block;
  // The record keeps the signals whose file opened, as the field's readers do, and says which
  // it lost.
  const std::string dropped = DropSignalsOutside(pHeader, kept);
  bool failed = false;
  WFDB_MERGED_READER* merged = MakeMergedReader(pHeader, files, &failed);
  if (failed) {
    for (FILE* file : files) std::fclose(file);
    StoreReaderState(pHeader, state);
    return false;
  }

  // The earlier files go only once the new ones are open.
  if (state.pSignalFile != nullptr) std::fclose(state.pSignalFile);
  delete block->pMerged;
  block->pMerged = merged;
  block->buffers = std::move(buffers);
  state.pSignalFile = files[0];
  state.lastValue = 0;
  state.hasLastValue = 0;
  EmptySampleBlock(state);
  // Reading starts at the stream's first sample, after each file's byte offset.
  if (merged != nullptr) {
    (void)PositionMerged(*merged, 0);
  } else if (const SIGNAL_DECODER* decoder = DecoderOf(pHeader->Signal[0].Format)) {
    (void)decoder->Position(state, pHeader->Signal[0].ByteOffset, 0);
  }
  StoreReaderState(pHeader, state);

  if (!dropped.empty()) {
    std::string text = std::string(pHeader->RecordName) + ": signals " + dropped +
                       " not read (";
    for (size_t k = 0; k < reasons.size(); ++k) text += (k > 0 ? "; " : "") + reasons[k];
    SetRefusalText(Refusal::SignalFilesMissing, text + ")");
  }
  return true;
}

bool SeekRecord(WFDB_HEADER* pHeader, int position, bool inSeconds) {
  if (pHeader == nullptr) return false;
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile == nullptr || state.pBlock == nullptr) return false;
  int64_t frame;
  if (!SeekFrame(pHeader, position, inSeconds, &frame)) return false;
  if (state.pBlock->pMerged != nullptr) {
    if (!PositionMerged(*state.pBlock->pMerged, frame)) return false;
  } else {
    const SIGNAL_DECODER* decoder = DecoderOf(pHeader->Signal[0].Format);
    int64_t samples;
    if (decoder == nullptr || __builtin_mul_overflow(frame, FrameWidth(pHeader), &samples) ||
        !decoder->Position(state, pHeader->Signal[0].ByteOffset, samples)) {
      return false;
    }
  }
  EmptySampleBlock(state);
  StoreReaderState(pHeader, state);
  return true;
}

uint64_t FramesInSignalFiles(WFDB_HEADER* pHeader) {
  const WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile == nullptr || state.pBlock == nullptr) return 0;
  if (state.pBlock->pMerged != nullptr) return MergedFrames(*state.pBlock->pMerged);
  const WFDB_SIGNAL& first = pHeader->Signal[0];
  struct stat status {};
  if (fstat(fileno(state.pSignalFile), &status) != 0 || status.st_size <= first.ByteOffset)
    return 0;
  const int64_t width = FrameWidth(pHeader);
  if (width <= 0) return 0;
  const auto bytes = static_cast<uint64_t>(status.st_size - first.ByteOffset);
  // A format without a reader still takes at least a byte a sample.
  const SIGNAL_DECODER* decoder = DecoderOf(first.Format);
  const uint64_t samples = decoder != nullptr ? decoder->SamplesIn(bytes) : bytes;
  return samples / static_cast<uint64_t>(width);
}

WFDB_HEADER* OpenRecord(const std::string& headerPath, bool withAnnotations, LinkRule links,
                        RecordOpenFailure* failure) {
  RecordOpenFailure failed = RecordOpenFailure::None;
  if (failure == nullptr) failure = &failed;
  *failure = RecordOpenFailure::None;
  SetRefusal(Refusal::None);  // a file reason after this is this record's
  WFDB_HEADER* header = ReadHeaderFile(headerPath.c_str(), links);
  if (header == nullptr) {
    *failure = LastRefusal() != Refusal::None ? RecordOpenFailure::HeaderFile
                                              : RecordOpenFailure::HeaderText;
    return nullptr;
  }
  // The folder keeps its separator, so that a header in "/" finds its files there too.
  const std::string::size_type slash = headerPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : headerPath.substr(0, slash + 1);
  if (!LoadSignalFile(folder.c_str(), header, links)) {
    *failure = header->NumberOfSignals < 1 || header->Signal[0].FileName[0] == '\0'
                   ? RecordOpenFailure::NoSignalFile
                   : RecordOpenFailure::SignalFile;
    WFDBFreeHeader(header);
    return nullptr;
  }
  // Without an annotation file the record is simply read without annotations.
  if (withAnnotations) {
    (void)WFDBLoadAnnotation((folder + header->RecordName + ".atr").c_str(), header);
  }
  return header;
}

namespace {

// The reader's own entries check the signal file. Frames already decoded are the same in every
// format, and are taken here without the reader's call.
[[gnu::noinline]] int NextSampleOfHandler(WFDB_HEADER* pHeader, double* values, int count) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
  if (handler == nullptr) return 0;
  if (TakeHeldFrames(pHeader, values, count)) return count;
  return handler->NextSample(pHeader, values, count);
}

}  // namespace

// The short path apart, so that it saves no registers for the others.
int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count) {
  if (__builtin_expect(count == 1, 1) && TakeOneFrameOfTwo(pHeader, values)) return 1;
  return NextSampleOfHandler(pHeader, values, count);
}

bool WFDBSeek(WFDB_HEADER* pHeader, int position) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
  return handler != nullptr && handler->Seek(pHeader, position);
}

bool GetNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples) {
  if (pSamples == nullptr || WFDBNextSample(pHeader, pSamples, 1) != 1) return false;
  for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = pHeader->Signal[i];
    pSamples[i] = pSamples[i] * signal.ADCGain + signal.ADCBaseLine;
  }
  return true;
}

void WFDBFreeHeader(WFDB_HEADER* pHeader) {
  if (pHeader == nullptr) return;
  const WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pSignalFile != nullptr) std::fclose(state.pSignalFile);
  if (state.pAnnotationFile != nullptr) std::fclose(state.pAnnotationFile);
  if (state.pBlock != nullptr) delete state.pBlock->pMerged;
  delete state.pBlock;
  std::free(pHeader);
}

void WFDBMemFree(void* data) {
  std::free(data);
}
