// Escaping of bytes that are not UTF-8; see ShownText.h.
#include "ShownText.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], 0 when none starts there.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead == 0xe0) length = 3, low = 0xa0;                 // no overlong form
  else if (lead == 0xed) length = 3, high = 0x9f;                // no surrogate
  else if (lead >= 0xe1 && lead <= 0xef) length = 3;
  else if (lead == 0xf0) length = 4, low = 0x90;                 // no overlong form
  else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
  else if (lead == 0xf4) length = 4, high = 0x8f;                // nothing past U+10FFFF
  else return 0;
  // Checked before the following bytes are read: a three-byte lead with only one byte after it
  // counts as invalid.
  if (at + length > text.size()) return 0;
  // Only the second byte has a narrowed range: 0xe0 0x9f fails because low is 0xa0 there.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  return length;
}

std::string Escaped(const std::string& bytes, bool backslash) {
  std::string shown;
  shown.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = Utf8Length(bytes, at);
    // Just one byte is escaped before decoding resumes, so the bytes e2 82 41 become \xe2, \x82
    // and a plain A.
    if (length == 0 || (backslash && bytes[at] == '\\')) {
      // Four characters and the terminating NUL.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(bytes[at]));
      shown += hex;
      ++at;
    } else {
      shown.append(bytes, at, length);
      at += length;
    }
  }
  return shown;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Empty input is valid.
bool IsUtf8(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = Utf8Length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Backslashes stay as they are, so a text that already contains "\xff" looks the same as an
// escaped byte; ShownName avoids that.
std::string ShownText(const std::string& bytes) { return Escaped(bytes, false); }

std::string ShownName(const std::string& bytes) { return Escaped(bytes, true); }

// Upper-case hex digits are accepted too. On false, bytes holds what was decoded up to the bad
// escape.
bool ReadShownName(const std::string& shown, std::string& bytes) {
  bytes.clear();
  for (size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] != '\\') {
      bytes += shown[at];
      continue;
    }
    // The length test comes first, so the two digits are read only when they exist.
    if (at + 3 >= shown.size() || shown.compare(at, 2, "\\x") != 0 || HexDigit(shown[at + 2]) < 0 ||
        HexDigit(shown[at + 3]) < 0)
      return false;
    // For "\x5c" the digits are 5 and 12, and 5 * 16 + 12 = 92 is the backslash.
    bytes += static_cast<char>(HexDigit(shown[at + 2]) * 16 + HexDigit(shown[at + 3]));
    // Three here and one from the loop pass the four characters of the escape.
    at += 3;
  }
  return true;
}
