// Bounded string copy, trimming, tokenising, 16-bit sign conversion and line reading over memory buffers.
#include "platform/TextHelpers.h"

#include <cctype>
#include <cstring>

int strncpy_s(char* destination, unsigned long destinationSize, const char* source,
              unsigned long count) {
  if (destination == nullptr || source == nullptr || destinationSize == 0) return -1;
  if (count == 0) {
    destination[0] = '\0';
    return 0;
  }
  // Never truncate: a text that does not fit is refused as a whole.
  const size_t length = strnlen(source, count);
  if (length >= destinationSize) return -1;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
  return 0;
}

namespace {

bool IsWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void StringTrimRight(char* szText) {
  if (szText == nullptr) return;
  size_t length = std::strlen(szText);
  while (length > 0 && IsWhiteSpace(szText[length - 1])) --length;
  szText[length] = '\0';
}

void StringTrimLeft(char* szText) {
  if (szText == nullptr) return;
  size_t skip = 0;
  while (szText[skip] != '\0' && IsWhiteSpace(szText[skip])) ++skip;
  if (skip > 0) std::memmove(szText, szText + skip, std::strlen(szText + skip) + 1);
}

void StringTrim(char* szText) {
  StringTrimRight(szText);
  StringTrimLeft(szText);
}

void StringToken(char* text, const std::string& delimiters, std::list<std::string>& tokens) {
  if (text == nullptr) return;
  const std::string copy(text);
  std::string::size_type start = copy.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::string::size_type stop = copy.find_first_of(delimiters, start);
    tokens.push_back(copy.substr(start, stop == std::string::npos ? stop : stop - start));
    start = copy.find_first_not_of(delimiters, stop);
  }
}

int16_t ToInt16(int value) {
  return static_cast<int16_t>(value < 32768 ? value : value - 65536);
}

bool ReadTextLine(unsigned char*& cursor, unsigned char* end, char* line, unsigned long size) {
  const unsigned long capacity = line != nullptr ? size : 0;
  if (capacity > 0) std::memset(line, 0, capacity);
  while (cursor < end) {
    unsigned long stored = 0;
    bool hasText = false;
    for (; cursor < end && *cursor != '\r' && *cursor != '\n'; ++cursor) {
      // Characters beyond the buffer are dropped but still decide whether the line is blank.
      if (!std::isspace(*cursor)) hasText = true;
      if (stored + 1 < capacity) line[stored++] = static_cast<char>(*cursor);
    }
    if (hasText) {
      if (capacity > 0) StringTrimRight(line);
      return true;
    }
    // A blank line: forget it and step over its single terminator. The LF of a CR LF pair is
    // then met as an empty line of its own.
    if (stored > 0) std::memset(line, 0, stored);
    if (cursor < end) ++cursor;
  }
  return false;
}
