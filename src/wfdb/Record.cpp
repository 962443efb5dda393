// Record access: opening a record by its header's path and its signal file, choosing the format
// reader, reading frames and positioning through it, and releasing a header with its files.
#include "wfdb/Record.h"

#include "wfdb/HeaderParser.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "wfdb/FrameReader.h"
#include "wfdb/ReaderState.h"

const SIGNAL_HANDLER* GetSignalHandler(WFDB_HEADER* pHeader) {
  if (pHeader == nullptr || pHeader->NumberOfSignals < 1) return nullptr;
  // Every signal is read in the first signal's format, from the first signal's file.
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
  return LoadSignalFile(pathName, pHeader, LinkRule::Follow);
}

bool LoadSignalFile(const char* pathName, WFDB_HEADER* pHeader, LinkRule links) {
  if (pHeader == nullptr || pathName == nullptr || pHeader->NumberOfSignals < 1) return false;
  const WFDB_SIGNAL& first = pHeader->Signal[0];
  const size_t nameLength = strnlen(first.FileName, sizeof first.FileName);
  if (nameLength == 0) return false;

  std::string path(pathName);
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(first.FileName, nameLength);
  FILE* file = OpenRegularStream(path.c_str(), links);
  if (file == nullptr) return false;

  // The earlier file goes only once the new one is open, so a failed call changes nothing.
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pBlock == nullptr) {
    state.pBlock = new (std::nothrow) WFDB_SAMPLE_BLOCK;
    if (state.pBlock == nullptr) {
      std::fclose(file);
      return false;
    }
  }
  if (state.pSignalFile != nullptr) std::fclose(state.pSignalFile);
  state.pSignalFile = file;
  state.lastValue = 0;
  state.hasLastValue = 0;
  EmptySampleBlock(state);
  StoreReaderState(pHeader, state);
  return true;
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

// The reader's own entries check the signal file. Frames already decoded are the same in every
// format, and are taken here without the reader's call.
int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
  if (handler == nullptr) return 0;
  if (TakeHeldFrames(pHeader, values, count)) return count;
  return handler->NextSample(pHeader, values, count);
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
  delete state.pBlock;
  std::free(pHeader);
}

void WFDBMemFree(void* data) {
  std::free(data);
}
