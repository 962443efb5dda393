// Record access internals: the format readers, their selection and the open signal file.
#ifndef RHEO_WFDB_RECORD_H
#define RHEO_WFDB_RECORD_H

#include <rheo/wfdb.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/FileHelpers.h"

extern const SIGNAL_HANDLER g_SignalHandler16;
extern const SIGNAL_HANDLER g_SignalHandler212;

// The reader of the first signal's format (16 or 212), or null, also for a header without
// signals.
const SIGNAL_HANDLER* GetSignalHandler(WFDB_HEADER* pHeader);

// The open signal file of the header, or null.
FILE* GetSignalFile(WFDB_HEADER* pHeader);

// WFDBLoadSignal with a choice of whether a link at a signal file's name is followed. Only a
// regular file is opened (OpenRegularFile): a FIFO, directory or device is refused at once.
// Signals whose file cannot be used are removed from the header when another file opened; the
// thread's refusal record then holds the notice Refusal::SignalFilesMissing naming them.
bool LoadSignalFile(const char* pathName, WFDB_HEADER* pHeader, LinkRule links);

// The positioning of both formats' Seek (whole seconds) and SeekEx (frames).
bool SeekRecord(WFDB_HEADER* pHeader, int position, bool inSeconds);

// Whole frames the open signal files hold after their byte offsets (the shortest file, less the
// largest skew); 0 without open files.
uint64_t FramesInSignalFiles(WFDB_HEADER* pHeader);

// Nonzero when the header has an open signal file and a reader for its format.
int IsReadableHeader(WFDB_HEADER* pHeader);

// Opens the record whose header file is headerPath: parses the header, opens its signal file from
// the header's folder (the current directory for a bare file name) and, withAnnotations, the
// annotation file <folder><RecordName>.atr when there is one. Null when the header cannot be
// parsed or its signal file opened; then *failure (when given) says which step failed, and the
// file reason (platform/Refusal.h) why a file could not be used. The caller releases the record
// with WFDBFreeHeader.
enum class RecordOpenFailure { None, HeaderFile, HeaderText, NoSignalFile, SignalFile };
WFDB_HEADER* OpenRecord(const std::string& headerPath, bool withAnnotations,
                        LinkRule links = LinkRule::Follow, RecordOpenFailure* failure = nullptr);

// Reads one frame into pSamples (room for NumberOfSignals values) in ADC units as doubles: the
// physical values turned back by value * ADCGain + ADCBaseLine.
bool GetNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples);

#endif
