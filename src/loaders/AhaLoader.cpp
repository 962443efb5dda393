// AHA database record loading, text and binary layouts.
#include "loaders/LoaderFiles.h"
#include "loaders/AhaLoader.h"

#include <cctype>
#include <cstdlib>
#include <list>
#include <string>

#include "playback/RecordHeader.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformState.h"
#include "platform/ByteReader.h"
#include "platform/FileHelpers.h"
#include "platform/TextHelpers.h"
#include "wfdb/Utils.h"

namespace {

constexpr int kAhaRate = 250;
constexpr int kAhaChannels = 2;
// A stored value of 400 becomes 1.0 mV and -200 becomes -0.5 mV; both layouts divide by this.
constexpr double kUnitsPerMillivolt = 400.0;
constexpr unsigned long kLineSize = 256;
constexpr unsigned int kFrameBytes = 5;
const std::string kFieldSeparators = ", ";

}  // namespace

// Works in two passes over the file in memory: the first counts lines to size the buffers, the
// second parses them. Both use the same line buffer size, so they split the text alike.
ECG_HEADER* DoLoadDatabaseAHAFormatTxt(const char* path) {
  FileImage file;
  if (!file.Read(path)) return nullptr;
  unsigned char* const end = file.data.get() + file.size;
  char line[kLineSize];

  uint64_t lines = 0;
  for (unsigned char* cursor = file.data.get(); ReadTextLine(cursor, end, line, sizeof line);) ++lines;
  if (!ReplaceWaveform(WT_AHA, kAhaRate, lines, kAhaChannels)) return nullptr;

  // Counts stored frames, not lines read. Bounding it by g_nSampleCount keeps the writes inside
  // the buffers.
  uint64_t index = 0;
  for (unsigned char* cursor = file.data.get();
       index < g_nSampleCount && ReadTextLine(cursor, end, line, sizeof line);) {
    std::list<std::string> fields;
    StringToken(line, kFieldSeparators, fields);
    // The index stays put here, so later frames close the gap: ten lines with two short ones fill
    // samples 0 to 7 and leave 8 and 9 at zero.
    if (fields.size() < 2) continue;
    auto field = fields.begin();
    // Text that is no number reads as 0 rather than failing the load.
    g_pECGData[0][index] = std::strtod(field->c_str(), nullptr) / kUnitsPerMillivolt;
    ++field;
    g_pECGData[1][index] = std::strtod(field->c_str(), nullptr) / kUnitsPerMillivolt;
    ++index;
  }
  return NewECGHeaderAHA(static_cast<int>(g_nSampleCount), RecordNameOf(path));
}

ECG_HEADER* DoLoadDatabaseAHAFormatECG(const char* path) {
  FileImage file;
  if (!file.Read(path)) return nullptr;
  // Integer division drops a partial last frame: 5003 bytes give 1000 frames and three ignored
  // bytes.
  if (!ReplaceWaveform(WT_AHA, kAhaRate, file.size / kFrameBytes, kAhaChannels)) return nullptr;
  for (uint64_t i = 0; i < g_nSampleCount; ++i) {
    const unsigned char* frame = file.data.get() + i * kFrameBytes;
    // The sign is restored before scaling: bytes 0x38 0xFF form 0xFF38, which is -200, or -0.5 mV.
    g_pECGData[0][i] = ToInt16(ReadLE16(frame)) / kUnitsPerMillivolt;
    g_pECGData[1][i] = ToInt16(ReadLE16(frame + 2)) / kUnitsPerMillivolt;
  }
  return NewECGHeaderAHA(static_cast<int>(g_nSampleCount), RecordNameOf(path));
}

namespace {

// The format of the load path (WaveformLoad.h). ReplaceWaveform sets WT_AHA before the buffers
// are made, which keeps them to two channels; a file refused before that leaves the earlier
// waveform playing as it did.
struct AhaFile {
  const char* path;
  bool Check() const { return true; }
  ECG_HEADER* Open() const {
    if (path == nullptr) return nullptr;
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Anywhere in the path, not only at its end; text wins when both occur.
    if (lower.find(".txt") != std::string::npos) return DoLoadDatabaseAHAFormatTxt(path);
    if (lower.find(".ecg") != std::string::npos) return DoLoadDatabaseAHAFormatECG(path);
    return nullptr;
  }
};

}  // namespace

ECG_HEADER* LoadDatabaseAHA(const char* path) { return OpenWaveform(AhaFile{path}); }
