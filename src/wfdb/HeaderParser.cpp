// Reading a WFDB header file into one WFDB_HEADER block: the record line, then the signal lines.
#include "wfdb/HeaderParser.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileHelpers.h"
#include "platform/TextHelpers.h"
#include "wfdb/Utils.h"

static_assert(sizeof(WFDB_SIGNAL) == 324, "WFDB_SIGNAL layout is part of the interface");
static_assert(offsetof(WFDB_SIGNAL, ADCGain) == 272 && offsetof(WFDB_SIGNAL, ADCUnit) == 284 &&
                  offsetof(WFDB_SIGNAL, Description) == 308,
              "WFDB_SIGNAL layout is part of the interface");
static_assert(offsetof(WFDB_HEADER, NumberOfSignals) == 260 &&
                  offsetof(WFDB_HEADER, NumberOfSamplesPerSignal) == 268 + 2 * sizeof(long) &&
                  offsetof(WFDB_HEADER, Reserved) == 300 + 3 * sizeof(long) &&
                  offsetof(WFDB_HEADER, Signal) == 332 + 3 * sizeof(long),
              "WFDB_HEADER layout is part of the interface");

namespace {

constexpr char kSeparators[] = " \t\n\r";
// Lines are read with a buffer of this size; the rest of a longer line reads as the next line.
constexpr int kLineSize = 256;

// Splits off the next token at cursor: skips separators, ends the token at the following
// separator (overwritten with a terminator) and leaves cursor just past it. Null when no token
// remains. Unlike strtok it keeps its position where the caller can see it, which the
// description needs.
char* NextToken(char*& cursor) {
  cursor += std::strspn(cursor, kSeparators);
  if (*cursor == '\0') return nullptr;
  char* token = cursor;
  cursor += std::strcspn(cursor, kSeparators);
  if (*cursor != '\0') *cursor++ = '\0';
  return token;
}

long ReadLong(const char* text) {
  // strtol saturates instead of overflowing; text that is not a number reads as 0.
  return std::strtol(text, nullptr, 10);
}

int ReadInt(const char* text) {
  const long value = ReadLong(text);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads a decimal number only: strtod alone would also take hexadecimal, "inf" and "nan".
double ReadDecimal(const char* text) {
  const char* p = text + std::strspn(text, " \t\n\r\f\v");
  if (*p == '+' || *p == '-') ++p;
  const bool digitFirst = *p >= '0' && *p <= '9';
  const bool pointFirst = *p == '.' && p[1] >= '0' && p[1] <= '9';
  if (!digitFirst && !pointFirst) return 0.0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0;
  return std::strtod(text, nullptr);
}

// Copies at most size - 1 characters, so over-long texts are cut rather than refused.
void CopyCut(char* destination, size_t size, const char* source) {
  (void)strncpy_s(destination, size, source, size - 1);
}

int DefaultResolution(int format) {
  switch (format) {
    case 80: return 8;
    case 160: return 16;
    case 212: return 12;
    case 310:
    case 311: return 10;
    default: return 0;
  }
}

// The 'x', ':' and '+' suffixes of the format token, in any order; the last of each kind wins.
void ReadFormatSuffixes(const char* token, WFDB_SIGNAL* pSignal) {
  int samplesPerFrame = 1, skew = 0, byteOffset = 0;
  for (const char* p = token + 1; *p != '\0'; ++p) {
    if (p[1] == '\0') break;  // a suffix character with nothing after it is ignored
    if (*p == 'x') {
      samplesPerFrame = ReadInt(p + 1);
      if (samplesPerFrame < 1) samplesPerFrame = 1;
    } else if (*p == ':') {
      skew = ReadInt(p + 1);
      if (skew < 0) skew = 0;
    } else if (*p == '+') {
      byteOffset = ReadInt(p + 1);
      if (byteOffset < 0) byteOffset = 0;
    }
  }
  pSignal->SamplesPerFrame = samplesPerFrame;
  // The skew is kept in frames.
  pSignal->Skew = static_cast<int>(0.5 + static_cast<double>(skew) / samplesPerFrame);
  pSignal->ByteOffset = byteOffset;
}

void ReadDescription(const char* rest, WFDB_SIGNAL* pSignal) {
  const size_t length = std::strcspn(rest, "\n\r");
  const size_t kept = length < sizeof pSignal->Description - 1 ? length
                                                                : sizeof pSignal->Description - 1;
  std::memcpy(pSignal->Description, rest, kept);
  pSignal->Description[kept] = '\0';
  StringTrimRight(pSignal->Description);
}

}  // namespace

void ReadHeaderSignal(char* pszSignalLine, WFDB_SIGNAL* pSignal) {
  if (pSignal == nullptr) return;
  std::memset(pSignal, 0, sizeof *pSignal);
  // Set before anything is read, so that a line cut short still has a usable frame layout.
  pSignal->ADCGain = 200;
  pSignal->SamplesPerFrame = 1;
  if (pszSignalLine == nullptr) return;
  char* cursor = pszSignalLine;

  const char* token = NextToken(cursor);
  if (token == nullptr) return;
  CopyCut(pSignal->FileName, sizeof pSignal->FileName, token);

  if ((token = NextToken(cursor)) == nullptr) return;
  pSignal->Format = ReadInt(token);
  ReadFormatSuffixes(token, pSignal);

  if ((token = NextToken(cursor)) == nullptr) return;
  bool hasBaseLine = false;
  const char* open = std::strchr(token, '(');
  if (open != nullptr && std::strchr(token, ')') != nullptr) {
    pSignal->ADCBaseLine = ReadInt(open + 1);
    hasBaseLine = true;
  }
  pSignal->ADCGain = ReadDecimal(token);
  if (pSignal->ADCGain == 0) pSignal->ADCGain = 200;
  if (const char* slash = std::strchr(token, '/')) pSignal->ADCUnit = slash[1];

  if ((token = NextToken(cursor)) == nullptr) {
    pSignal->ADCResolution = DefaultResolution(pSignal->Format);
    return;
  }
  pSignal->ADCResolution = ReadInt(token);

  if ((token = NextToken(cursor)) != nullptr) pSignal->ADCZero = ReadInt(token);
  if (!hasBaseLine) pSignal->ADCBaseLine = pSignal->ADCZero;
  if (token == nullptr) return;

  if ((token = NextToken(cursor)) == nullptr) return;
  pSignal->InitialValue = ReadInt(token);
  if ((token = NextToken(cursor)) == nullptr) return;
  pSignal->Checksum = ReadInt(token);
  if ((token = NextToken(cursor)) == nullptr) return;
  pSignal->BlockSize = ReadInt(token);

  // The description is the rest of the line as written, its own leading blanks included.
  ReadDescription(cursor, pSignal);
}

WFDB_HEADER* WFDBReadHeader(char* filePath) { return ReadHeaderFile(filePath, LinkRule::Follow); }

WFDB_HEADER* ReadHeaderFile(const char* filePath, LinkRule links) {
  FILE* file = OpenRegularStream(filePath, links);
  if (file == nullptr) return nullptr;

  char line[kLineSize];
  WFDB_HEADER* pHeader = nullptr;
  do {
    if (std::fgets(line, sizeof line, file) == nullptr) break;
    char* cursor = line;
    char* name = NextToken(cursor);
    const char* count = name != nullptr ? NextToken(cursor) : nullptr;
    const char* frequency = count != nullptr ? NextToken(cursor) : nullptr;
    const char* samples = frequency != nullptr ? NextToken(cursor) : nullptr;
    if (samples == nullptr) break;

    const long declared = ReadLong(count);
    if (declared > kMaxSignalCount) break;
    const size_t slots = declared > 0 ? static_cast<size_t>(declared) : 0;
    // Signal[1] already holds one slot, so this is room for the declared count plus one.
    pHeader = static_cast<WFDB_HEADER*>(
        std::calloc(1, sizeof(WFDB_HEADER) + slots * sizeof(WFDB_SIGNAL)));
    if (pHeader == nullptr) break;

    // A segment count follows the name after a '/'; multi-segment records are not read.
    if (char* slash = std::strchr(name, '/')) *slash = '\0';
    CopyCut(pHeader->RecordName, sizeof pHeader->RecordName, name);
    pHeader->NumberOfSignals = declared;
    // Only the integer part of the frequency is read; a counter frequency after '/' is ignored.
    pHeader->SamplingFrequency = ReadLong(frequency);
    pHeader->NumberOfSamplesPerSignal = ReadLong(samples);
    if (const char* baseTime = NextToken(cursor)) {
      CopyCut(pHeader->BaseTime, sizeof pHeader->BaseTime, baseTime);
      if (const char* baseDate = NextToken(cursor)) {
        CopyCut(pHeader->BaseDate, sizeof pHeader->BaseDate, baseDate);
      }
    }

    long accepted = 0;
    while (accepted < declared && std::fgets(line, sizeof line, file) != nullptr) {
      if (line[0] == '#') continue;
      WFDB_SIGNAL* pSignal = &pHeader->Signal[accepted];
      ReadHeaderSignal(line, pSignal);
      // Every signal file counts (".dat", ".xyz", ...); a blank line names none and its slot is
      // reused.
      if (pSignal->FileName[0] != '\0') {
        ++accepted;
      } else {
        std::memset(pSignal, 0, sizeof *pSignal);
      }
    }
    pHeader->NumberOfSignals = accepted;
  } while (false);

  std::fclose(file);
  return pHeader;
}
