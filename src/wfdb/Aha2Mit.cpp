// AHA text record to WFDB record conversion: one "ch1,ch2,"code" line per frame in AHA units
// (400 per mV) becomes a format-212 signal file and its header, two signals at 250 Hz.
#include "wfdb/Aha2Mit.h"

#include <rheo/wfdb.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileHelpers.h"
#include "wfdb/ConvertedRecord.h"
#include "wfdb/RecordWriter.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

namespace {

constexpr long kAhaSignals = 2;
constexpr long kAhaFrequency = 250;
constexpr int kAhaFormat = 212;
constexpr double kAhaGain = 400.0;
constexpr int kAhaResolution = 12;

enum class LineEnd { Line, EndOfFile };

// Reads the next piece of a line into line (terminated): the characters up to a CR or LF, which
// is consumed, or kAhaLineLength characters, whichever comes first. The line end after a piece
// of kAhaLineLength characters is left for the next read, where it ends an empty piece.
// EndOfFile when the file ended first: those characters are not converted.
LineEnd ReadLine(FILE* file, char (&line)[kAhaLineLength + 1]) {
  int length = 0;
  while (length < kAhaLineLength) {
    const int c = std::getc(file);
    if (c == EOF) {
      line[length] = '\0';
      return LineEnd::EndOfFile;
    }
    if (c == '\r' || c == '\n') break;
    line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  return LineEnd::Line;
}

// The two signal lines: 400 AHA units per millivolt, the baseline that of the ADC zero (0), so
// not written.
std::vector<SignalLine> SignalLines(const char* signalFileName) {
  std::vector<SignalLine> lines(kAhaSignals);
  for (size_t i = 0; i < lines.size(); ++i) {
    SignalLine& line = lines[i];
    line.fileName = signalFileName;
    line.format = kAhaFormat;
    line.gain = kAhaGain;
    line.hasUnit = true;
    line.unit = "mV";
    line.resolution = kAhaResolution;
    line.description = "ECG" + std::to_string(i);
  }
  return lines;
}

}  // namespace

int ahaecg2mit(const char* filePath, const char* destFolder) {
  ConvertedRecordPaths paths;
  if (!ConvertedRecordPathsFor(filePath, ".txt", destFolder, &paths)) return 0;

  CStreamBuffer inputBuffer;  // outlives the stream
  FILE* input = OpenRegularStream(filePath, LinkRule::Follow);
  if (input == nullptr) return 0;
  (void)inputBuffer.Attach(input);
  // Both files are written beside the record's and replace it only once whole.
  COutputFile signalFile, headerFile;
  SignalFileWriter output(*GetSampleWriter(kAhaFormat), std::vector<int>(kAhaSignals, 1));
  if (!signalFile.Open(paths.signal, WriteRule::Replace, kUserFileMode) ||
      !headerFile.Open(paths.header, WriteRule::Replace, kUserFileMode) ||
      !output.Start(signalFile.Stream())) {
    std::fclose(input);
    return 0;
  }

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
    output.Put(s0);
    output.Put(s1);
    ++frames;
  }
  std::fclose(input);
  if (!output.Close() || !parsed) return 0;  // neither file replaces the earlier record
  std::vector<SignalLine> lines = SignalLines(PathFindFileName(paths.signal.c_str()));
  output.Sign(lines);
  const RecordLine record{paths.recordName, kAhaSignals, kAhaFrequency, frames};
  if (!WriteRecordHeader(headerFile.Stream(), record, lines)) return 0;
  return signalFile.Commit() && headerFile.Commit() ? 1 : 0;
}

bool WFDBConvertAHA(const char* filePath, const char* destFolder) {
  ClearRefusal();
  if (ahaecg2mit(filePath, destFolder) != 0) return true;
  RefuseConversion(filePath, destFolder, "an AHA record that can be converted");
  return false;
}
