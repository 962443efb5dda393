// Reading and writing times in the PhysioNet tools' forms.
#include "TimeText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "FieldText.h"

namespace {

// Digits, optionally followed by '.' and digits; no sign, no exponent.
bool ReadField(const std::string& text, bool fraction, double& value) {
  size_t digits = 0, i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (fraction && i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0 || i != text.size() || text.size() > 18) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

}  // namespace

bool ReadTime(const std::string& text, double& seconds) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ':')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() > 3) return false;
  double total = 0;
  for (size_t n = 0; n < fields.size(); ++n) {
    const bool last = n + 1 == fields.size();
    double value = 0;
    if (!ReadField(fields[n], last, value)) return false;
    // What follows a colon counts below a minute or an hour, in two digits: "1:5" is a slip for
    // "1:05" or "1:50", not 65 s.
    const size_t whole = std::min(fields[n].find('.'), fields[n].size());
    if (n > 0 && (value >= 60 || whole != 2)) return false;
    total = total * 60 + value;
  }
  seconds = total;
  return true;
}

std::string FormatTime(double seconds) {
  const long long ms = std::llround(std::max(seconds, 0.0) * 1000);
  char text[4 * kIntegerChars];
  char* end = WriteInteger(text, ms / 3600000, 2, '0');
  *end++ = ':';
  end = WriteInteger(end, ms / 60000 % 60, 2, '0');
  *end++ = ':';
  end = WriteInteger(end, ms / 1000 % 60, 2, '0');
  *end++ = '.';
  end = WriteInteger(end, ms % 1000, 3, '0');
  return std::string(text, end);
}
