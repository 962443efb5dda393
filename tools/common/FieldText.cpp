// Fixed-width fields as printf writes them.
#include "FieldText.h"

#include <cstring>

// Formats numbers and texts into a buffer the caller owns, padded to a least width. Both functions
// return the position after the last character written, so the next field can start there. They
// write no terminating zero and never cut a value that is wider than the field.
char* WriteInteger(char* at, long long value, int width, char pad) {
  // The digits from the right into a buffer; the magnitude as unsigned, so that the most negative
  // value has one too.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  char digits[kIntegerChars];
  char* const end = digits + sizeof digits;
  char* first = end;
  // The loop body runs at least once, so that 0 gives the digit "0".
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int count = static_cast<int>(end - first);
  const int sign = value < 0 ? 1 : 0;
  // For -42 in width 5, count is 2 and sign 1, so fill is 2: "  -42" with blanks, "-0042" with
  // zeros. The sign is therefore written between the two padding steps.
  const int fill = width > count + sign ? width - count - sign : 0;
  if (pad != '0') {
    memset(at, ' ', static_cast<size_t>(fill));
    at += fill;
  }
  if (sign) *at++ = '-';
  if (pad == '0') {
    memset(at, '0', static_cast<size_t>(fill));
    at += fill;
  }
  memcpy(at, first, static_cast<size_t>(count));
  return at + count;
}

char* WriteField(char* at, std::string_view text, int width, bool left) {
  // width is tested first, as a negative one would become huge when cast to size_t.
  const size_t fill = width > 0 && text.size() < static_cast<size_t>(width)
                          ? static_cast<size_t>(width) - text.size()
                          : 0;
  if (!left) {
    memset(at, ' ', fill);
    at += fill;
  }
  memcpy(at, text.data(), text.size());
  at += text.size();
  if (left) {
    memset(at, ' ', fill);
    at += fill;
  }
  return at;
}
