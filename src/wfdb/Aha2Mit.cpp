// AHA text record to WFDB record conversion: one "ch1,ch2,"code" line per frame in AHA units
// (400 per mV) becomes a format-212 signal file and its header, two signals at 250 Hz.
#include "wfdb/Aha2Mit.h"

#include <rheo/wfdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/FileHelpers.h"
#include "wfdb/ConvertedRecord.h"
#include "wfdb/Utils.h"

namespace {

constexpr long kAhaSignals = 2;
constexpr long kAhaFrequency = 250;
constexpr int kAhaFormat = 212;
constexpr double kAhaGain = 400.0;
constexpr int kAhaResolution = 12;

enum class LineEnd { Line, EndOfFile };

// Reads up to kAhaLineLength characters of a line into line (terminated). A line ends at CR or
// LF, which is consumed; a line of exactly kAhaLineLength characters also takes its line end.
// EndOfFile when the file ended before a line end: those characters are not a line.
LineEnd ReadLine(FILE* file, char (&line)[kAhaLineLength + 1]) {
  int length = 0;
  for (;;) {
    const int c = std::getc(file);
    if (c == EOF) {
      line[length] = '\0';
      return LineEnd::EndOfFile;
    }
    if (c == '\r' || c == '\n') break;
    line[length++] = static_cast<char>(c);
    if (length == kAhaLineLength) {
      const int next = std::getc(file);
      if (next == EOF) {
        line[length] = '\0';
        return LineEnd::EndOfFile;
      }
      if (next != '\r' && next != '\n') std::ungetc(next, file);
      break;
    }
  }
  line[length] = '\0';
  return LineEnd::Line;
}

void WriteGroup(FILE* file, int s0, int s1) {
  const unsigned a = static_cast<unsigned>(s0) & 0xFFF;
  const unsigned b = static_cast<unsigned>(s1) & 0xFFF;
  std::putc(static_cast<int>(a & 0xFF), file);
  std::putc(static_cast<int>(((b >> 4) & 0xF0) | ((a >> 8) & 0x0F)), file);
  std::putc(static_cast<int>(b & 0xFF), file);
}

// The header model (record line and both signal lines), laid out as the parser lays out a header
// of two signals.
std::unique_ptr<WFDB_HEADER, FreeDeleter> NewHeader(const char* recordName,
                                                    const char* signalFileName) {
  std::unique_ptr<WFDB_HEADER, FreeDeleter> model(static_cast<WFDB_HEADER*>(
      std::calloc(1, sizeof(WFDB_HEADER) + (kAhaSignals - 1) * sizeof(WFDB_SIGNAL))));
  if (model == nullptr) return model;
  WFDB_HEADER& header = *model;
  std::strcpy(header.RecordName, recordName);
  header.NumberOfSignals = kAhaSignals;
  header.SamplingFrequency = kAhaFrequency;
  for (long i = 0; i < kAhaSignals; ++i) {
    WFDB_SIGNAL& signal = header.Signal[i];
    std::strcpy(signal.FileName, signalFileName);
    signal.Format = kAhaFormat;
    signal.ADCGain = kAhaGain;
    signal.ADCResolution = kAhaResolution;
    std::snprintf(signal.Description, sizeof signal.Description, "ECG%ld", i);
  }
  return model;
}

// The baseline field in parentheses follows the format number; the gain carries no unit.
bool WriteHeader(FILE* file, const WFDB_HEADER& header) {
  std::fprintf(file, "%s %ld %ld %ld\n", header.RecordName, header.NumberOfSignals,
               header.SamplingFrequency, header.NumberOfSamplesPerSignal);
  for (long i = 0; i < header.NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = header.Signal[i];
    std::fprintf(file, "%s %d(%d) %d %d %d %d %d %d %s\n", signal.FileName, signal.Format,
                 signal.ADCBaseLine, static_cast<int>(signal.ADCGain), signal.ADCResolution,
                 signal.ADCZero, signal.InitialValue, signal.Checksum, signal.BlockSize,
                 signal.Description);
  }
  return std::ferror(file) == 0;
}

}  // namespace

int ahaecg2mit(const char* filePath, const char* destFolder) {
  ConvertedRecordPaths paths;
  if (!ConvertedRecordPathsFor(filePath, ".txt", destFolder, &paths)) return 0;

  auto model = NewHeader(paths.recordName, PathFindFileName(paths.signal.c_str()));
  if (model == nullptr) return 0;

  FILE* input = OpenRegularStream(filePath, LinkRule::Follow);
  if (input == nullptr) return 0;
  // Both files are written beside the record's and replace it only once whole.
  COutputFile signalFile;
  if (!signalFile.Open(paths.signal, WriteRule::Replace, kUserFileMode)) {
    std::fclose(input);
    return 0;
  }
  FILE* output = signalFile.Stream();

  WFDB_HEADER& header = *model;
  bool initialTaken = false;
  long frames = 0;
  bool parsed = true;
  char line[kAhaLineLength + 1];
  while (ReadLine(input, line) == LineEnd::Line) {
    int s0, s1;
    char code;
    if (std::sscanf(line, "%d,%d,\"%c", &s0, &s1, &code) < 3) {
      parsed = false;
      break;
    }
    if (!initialTaken) {
      header.Signal[0].InitialValue = s0;
      header.Signal[1].InitialValue = s1;
      initialTaken = true;
    }
    WriteGroup(output, s0, s1);
    ++frames;
  }
  header.NumberOfSamplesPerSignal = frames;
  std::fclose(input);
  if (!parsed) return 0;
  COutputFile headerFile;
  if (!headerFile.Open(paths.header, WriteRule::Replace, kUserFileMode) ||
      !WriteHeader(headerFile.Stream(), header))
    return 0;
  return signalFile.Commit() && headerFile.Commit() ? 1 : 0;
}

bool WFDBConvertAHA(const char* filePath, const char* destFolder) {
  return ahaecg2mit(filePath, destFolder) != 0;
}
