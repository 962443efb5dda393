// CSE database record loading, DCD and text layouts.
#include "loaders/LoaderFiles.h"
#include "loaders/CseLoader.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "platform/ByteReader.h"
#include "platform/FileHelpers.h"
#include "platform/TextHelpers.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformState.h"
#include "wfdb/Utils.h"

namespace {

constexpr int kCseRate = 500;
constexpr double kMicrovoltsPerMillivolt = 1000.0;

// DCD layout.
constexpr unsigned int kCountOffset = 36;
constexpr unsigned int kCountWidth = 4;
constexpr unsigned int kDataOffset = 3000;
constexpr int64_t kFrameBytes = 6;  // three 16-bit samples
constexpr int64_t kBlocks = 4;      // I II III, aVR aVL aVF, V1 V2 V3, V4 V5 V6

// Text layout.
constexpr long kMaxLineChars = 1023;
constexpr int kTextFields = 12;
const std::string kFieldSeparators = " \t\r";
// Fields of a line that feed buffers 0..7: I, II, V1..V6 (0-based).
constexpr int kTextFieldOfBuffer[kOutputLeads] = {0, 1, 6, 7, 8, 9, 10, 11};



// The next line of at most kMaxLineChars characters; the rest of a longer line is the next one.
// A terminator right after a full-length line belongs to it, so such a line is not followed by an
// empty one that would end the record.
bool NextLine(const unsigned char*& cursor, const unsigned char* end, std::string& line) {
  if (cursor >= end) return false;
  const unsigned char* start = cursor;
  while (cursor < end && *cursor != '\n' && cursor - start < kMaxLineChars) ++cursor;
  line.assign(start, cursor);
  if (cursor < end && *cursor == '\n') ++cursor;
  StringTrim(line.data());
  line.resize(std::strlen(line.c_str()));
  return true;
}

}  // namespace

ECG_HEADER* LoadDatabaseCSEInDCDFmt(const char* path) {
  FileImage file;
  if (!file.Read(path) || file.size <= kCountOffset + kCountWidth) return nullptr;

  const long count =
      std::strtol(ReadAsciiField(file.data.get() + kCountOffset, kCountWidth).c_str(), nullptr, 10);
  // Four blocks must fit with at least one byte to spare. A negative count would pass that test
  // but gives no buffer size.
  if (count < 0 || kDataOffset + kBlocks * kFrameBytes * count >= file.size) return nullptr;
  const auto n = static_cast<uint64_t>(count);
  if (!ReplaceWaveform(WT_CSE, kCseRate, n, kOutputLeads)) return nullptr;

  const unsigned char* block0 = file.data.get() + kDataOffset;
  const unsigned char* block2 = block0 + 2 * kFrameBytes * count;
  const unsigned char* block3 = block0 + 3 * kFrameBytes * count;
  auto sample = [](const unsigned char* p) {
    return ToInt16(ReadBE16(p)) / kMicrovoltsPerMillivolt;
  };
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t frame = i * kFrameBytes;
    g_pECGData[0][i] = sample(block0 + frame);
    g_pECGData[1][i] = sample(block0 + frame + 2);
    for (int k = 0; k < 3; ++k) {
      g_pECGData[2 + k][i] = sample(block2 + frame + 2 * k);
      g_pECGData[5 + k][i] = sample(block3 + frame + 2 * k);
    }
  }
  return NewECGHeaderAllChannel(kCseRate, static_cast<int>(count), RecordNameOf(path));
}

ECG_HEADER* LoadDatabaseCSEInTxtFmt(const char* path) {
  FileImage file;
  if (!file.Read(path)) return nullptr;
  const unsigned char* const end = file.data.get() + file.size;
  std::string line;

  uint64_t count = 0;
  for (const unsigned char* cursor = file.data.get(); NextLine(cursor, end, line) && !line.empty();)
    ++count;
  // A text of millions of one-character lines must not be given buffers the machine cannot hold
  // (nor a count the host's header cannot describe) before its first line fails the load.
  if (count > static_cast<uint64_t>(INT_MAX) || !SampleBuffersFitInMemory(count, kOutputLeads))
    return nullptr;
  if (!ReplaceWaveform(WT_CSE, kCseRate, count, kOutputLeads)) return nullptr;

  uint64_t index = 0;
  for (const unsigned char* cursor = file.data.get();
       index < count && NextLine(cursor, end, line) && !line.empty(); ++index) {
    std::list<std::string> tokens;
    StringToken(line.data(), kFieldSeparators, tokens);
    // The frames before a short line stay loaded, but the record is refused.
    if (tokens.size() < static_cast<size_t>(kTextFields)) return nullptr;
    long fields[kTextFields];
    auto token = tokens.begin();
    for (long& field : fields) field = std::strtol((token++)->c_str(), nullptr, 10);
    for (int j = 0; j < kOutputLeads; ++j)
      g_pECGData[j][index] = fields[kTextFieldOfBuffer[j]] / kMicrovoltsPerMillivolt;
  }
  return NewECGHeaderAllChannel(kCseRate, static_cast<int>(count), RecordNameOf(path));
}

namespace {

// The format of the load path (WaveformLoad.h).
struct CseFile {
  const char* path;
  bool Check() const { return true; }
  ECG_HEADER* Open() const {
    // A null path has no layout; the text layout refuses it.
    if (path == nullptr) return LoadDatabaseCSEInTxtFmt(path);
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(".dcd") != std::string::npos) return LoadDatabaseCSEInDCDFmt(path);
    return LoadDatabaseCSEInTxtFmt(path);
  }
};

}  // namespace

ECG_HEADER* LoadDatabaseCSE(const char* path) { return OpenWaveform(CseFile{path}); }
