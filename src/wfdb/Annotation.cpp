// Annotation reader: decodes an MIT-format annotation file one annotation at a time. The file is
// kept in its header; the decoding state is one per process.
#include "wfdb/Annotation.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/FileHelpers.h"
#include "wfdb/ReaderState.h"

namespace {

// Codes above the annotation codes: words that modify the annotations around them.
constexpr unsigned kMaxAnnotationCode = 58;
constexpr unsigned kSkip = 59;
constexpr unsigned kNum = 60;
constexpr unsigned kSub = 61;
constexpr unsigned kChn = 62;
constexpr unsigned kAux = 63;

unsigned short g_iAnnotationWord;    // next annotation word, already read; 0 at the end
uint32_t g_iAnnotationTime;          // time of the last annotation plus the skips read since
unsigned short g_iAnnotationChannel;
unsigned short g_iAnnotationNumber;
// Subtype and text given before the first annotation of a file, for that annotation.
unsigned short g_iAnnotationSubType;
char g_szAnnotationAuxText[sizeof WFDB_ANNOTATION::AuxText];

unsigned CodeOf(unsigned short word) { return word >> 10; }
unsigned short DataOf(unsigned short word) { return word & 0x3FF; }

bool ReadWord(FILE* file, unsigned short* word) {
  const int low = std::getc(file);
  const int high = std::getc(file);
  if (low == EOF || high == EOF) return false;
  *word = static_cast<unsigned short>(low | (high << 8));
  return true;
}

// The 32-bit interval after a SKIP word: two 16-bit words, high word first, each low byte first.
bool ReadSkipInterval(FILE* file, uint32_t* interval) {
  unsigned char b[4];
  if (std::fread(b, 1, sizeof b, file) != sizeof b) return false;
  *interval = (uint32_t{b[1]} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[3]} << 8) | b[2];
  return true;
}

// The text after an AUX word: data & 0xFF bytes, padded to an even count; kept up to its first
// zero byte and at most 31 characters.
bool ReadAuxText(FILE* file, unsigned short data, char* text) {
  const size_t length = data & 0xFF;
  unsigned char bytes[256];
  const size_t stored = (length + 1) & ~size_t{1};
  if (std::fread(bytes, 1, stored, file) != stored) return false;
  const void* zero = std::memchr(bytes, 0, length);
  size_t kept = zero != nullptr ? static_cast<const unsigned char*>(zero) - bytes : length;
  if (kept > sizeof WFDB_ANNOTATION::AuxText - 1) kept = sizeof WFDB_ANNOTATION::AuxText - 1;
  std::memcpy(text, bytes, kept);
  text[kept] = '\0';
  return true;
}

struct Cursor {
  unsigned short word = 0;
  uint32_t time = 0;
  unsigned short channel = 0;
  unsigned short number = 0;
  unsigned short subType = 0;
  char auxText[sizeof WFDB_ANNOTATION::AuxText] = {};
};

// Reads from the start of the file up to its first annotation word (or the zero word). Modifier
// words in front of it apply to that annotation as they would after it. False when the file
// ends first.
bool Prime(FILE* file, Cursor* cursor) {
  *cursor = Cursor{};
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  for (;;) {
    unsigned short word;
    if (!ReadWord(file, &word)) return false;
    const unsigned short data = DataOf(word);
    switch (CodeOf(word)) {
      case kSkip: {
        uint32_t interval;
        if (!ReadSkipInterval(file, &interval)) return false;
        cursor->time += interval;
        break;
      }
      case kNum: cursor->number = data; break;
      case kSub: cursor->subType = data; break;
      case kChn: cursor->channel = data; break;
      case kAux:
        if (!ReadAuxText(file, data, cursor->auxText)) return false;
        break;
      default:
        cursor->word = word;
        return true;
    }
  }
}

void Commit(const Cursor& cursor) {
  g_iAnnotationWord = cursor.word;
  g_iAnnotationTime = cursor.time;
  g_iAnnotationChannel = cursor.channel;
  g_iAnnotationNumber = cursor.number;
  g_iAnnotationSubType = cursor.subType;
  std::memcpy(g_szAnnotationAuxText, cursor.auxText, sizeof g_szAnnotationAuxText);
}

}  // namespace

FILE* GetAnnotationFile(WFDB_HEADER* pHeader) {
  return pHeader != nullptr ? LoadReaderState(pHeader).pAnnotationFile : nullptr;
}

bool WFDBLoadAnnotation(const char* pFilePath, WFDB_HEADER* pHeader) {
  if (pHeader == nullptr || pFilePath == nullptr) return false;
  FILE* file = OpenRegularStream(pFilePath, LinkRule::Follow);
  if (file == nullptr) return false;
  Cursor cursor;
  if (!Prime(file, &cursor)) {
    std::fclose(file);
    return false;
  }
  // As with the signal file, an earlier annotation file goes only once the new one is usable.
  WFDB_READER_STATE state = LoadReaderState(pHeader);
  if (state.pAnnotationFile != nullptr) std::fclose(state.pAnnotationFile);
  state.pAnnotationFile = file;
  StoreReaderState(pHeader, state);
  Commit(cursor);
  return true;
}

void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader) {
  FILE* file = GetAnnotationFile(pHeader);
  if (file == nullptr) return;
  Cursor cursor;
  // A file that no longer yields a first word reads as empty.
  if (!Prime(file, &cursor)) cursor = Cursor{};
  Commit(cursor);
}

bool WFDBNextAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation) {
  FILE* file = GetAnnotationFile(pHeader);
  if (file == nullptr || pAnnotation == nullptr || g_iAnnotationWord == 0) return false;

  WFDB_ANNOTATION annotation{};
  g_iAnnotationTime += DataOf(g_iAnnotationWord);
  annotation.Type = static_cast<unsigned char>(CodeOf(g_iAnnotationWord));
  annotation.Time = g_iAnnotationTime;
  annotation.Number = g_iAnnotationNumber;
  annotation.Channel = g_iAnnotationChannel;
  annotation.SubType = g_iAnnotationSubType;
  std::memcpy(annotation.AuxText, g_szAnnotationAuxText, sizeof annotation.AuxText);
  g_iAnnotationSubType = 0;
  g_szAnnotationAuxText[0] = '\0';

  // Modifiers follow their annotation; it is complete once the next annotation word is seen.
  for (;;) {
    unsigned short word;
    bool ok = ReadWord(file, &word);
    if (ok && word == 0) {
      g_iAnnotationWord = 0;
      *pAnnotation = annotation;
      return true;
    }
    const unsigned short data = ok ? DataOf(word) : 0;
    const unsigned code = ok ? CodeOf(word) : 0;
    if (ok && code <= kMaxAnnotationCode) {
      g_iAnnotationWord = word;
      *pAnnotation = annotation;
      return true;
    }
    if (ok) {
      switch (code) {
        case kSkip: {
          uint32_t interval;
          ok = ReadSkipInterval(file, &interval);
          if (ok) g_iAnnotationTime += interval;
          break;
        }
        case kNum: g_iAnnotationNumber = annotation.Number = data; break;
        case kSub: annotation.SubType = data; break;
        case kChn: g_iAnnotationChannel = annotation.Channel = data; break;
        case kAux: ok = ReadAuxText(file, data, annotation.AuxText); break;
      }
    }
    if (!ok) {
      // A truncated file ends the stream; the annotation in hand is not reported.
      g_iAnnotationWord = 0;
      return false;
    }
  }
}
