// AHA database record loading, text and binary layouts.
#include "loaders/LoaderFiles.h"
#include "loaders/AhaLoader.h"

#include <cctype>
#include <cstdlib>
#include <list>
#include <string>

#include "playback/Player.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "platform/ByteReader.h"
#include "platform/FileHelpers.h"
#include "platform/TextHelpers.h"
#include "wfdb/Utils.h"

namespace {

constexpr int kAhaRate = 250;
constexpr int kAhaChannels = 2;
constexpr double kUnitsPerMillivolt = 400.0;
constexpr unsigned long kLineSize = 256;
constexpr unsigned int kFrameBytes = 5;
const std::string kFieldSeparators = ", ";


}  // namespace

ECG_HEADER* DoLoadDatabaseAHAFormatTxt(const char* path) {
  FileImage file;
  if (!file.Read(path)) return nullptr;
  unsigned char* const end = file.data.get() + file.size;
  char line[kLineSize];

  uint64_t lines = 0;
  for (unsigned char* cursor = file.data.get(); ReadTextLine(cursor, end, line, sizeof line);) ++lines;
  if (!ReplaceWaveform(WT_AHA, kAhaRate, lines, kAhaChannels)) return nullptr;

  uint64_t index = 0;
  for (unsigned char* cursor = file.data.get();
       index < g_nSampleCount && ReadTextLine(cursor, end, line, sizeof line);) {
    std::list<std::string> fields;
    StringToken(line, kFieldSeparators, fields);
    if (fields.size() < 2) continue;
    auto field = fields.begin();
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
  if (!ReplaceWaveform(WT_AHA, kAhaRate, file.size / kFrameBytes, kAhaChannels)) return nullptr;
  for (uint64_t i = 0; i < g_nSampleCount; ++i) {
    const unsigned char* frame = file.data.get() + i * kFrameBytes;
    g_pECGData[0][i] = ToInt16(ReadLE16(frame)) / kUnitsPerMillivolt;
    g_pECGData[1][i] = ToInt16(ReadLE16(frame + 2)) / kUnitsPerMillivolt;
  }
  return NewECGHeaderAHA(static_cast<int>(g_nSampleCount), RecordNameOf(path));
}

ECG_HEADER* LoadDatabaseAHA(const char* path) {
  CAutoCriticalSection lock(g_CriticalSection);
  StopOutput();
  // Set first: the buffer allocation keeps an AHA record to two channels. A refusal before the
  // buffers were replaced puts the earlier type back, so the earlier waveform still plays as it
  // did rather than as two AHA channels.
  const WaveformType earlier = g_WaveformType;
  const void* earlierBuffers = g_pECGData != nullptr ? static_cast<const void*>(g_pECGData)
                                                     : static_cast<const void*>(g_pECGCodes);
  g_WaveformType = WT_AHA;
  ECG_HEADER* header = nullptr;
  if (path != nullptr) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Anywhere in the path, not only at its end; text wins when both occur.
    if (lower.find(".txt") != std::string::npos)
      header = DoLoadDatabaseAHAFormatTxt(path);
    else if (lower.find(".ecg") != std::string::npos)
      header = DoLoadDatabaseAHAFormatECG(path);
  }
  const void* buffers = g_pECGData != nullptr ? static_cast<const void*>(g_pECGData)
                                              : static_cast<const void*>(g_pECGCodes);
  if (header == nullptr && buffers == earlierBuffers) g_WaveformType = earlier;
  return header;
}
