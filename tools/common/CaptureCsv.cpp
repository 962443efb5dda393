// Reading a capture file.
#include "CaptureCsv.h"

#include <charconv>

namespace {

constexpr const char* kHeader = "index,c0,c1,c2,c3,c4,c5,c6,c7";

}  // namespace

bool ReadCaptureCsv(const std::string& text, int maxCode, std::vector<std::array<int, 8>>& slots,
                    std::string& error) {
  slots.clear();
  size_t at = text.find('\n');
  if (text.substr(0, at) != kHeader) {
    error = std::string("its first line is not the capture header \"") + kHeader + "\".";
    return false;
  }
  unsigned long long number = 1;
  while (at != std::string::npos && at + 1 < text.size()) {
    ++number;
    const size_t begin = at + 1;
    at = text.find('\n', begin);
    const char* p = text.data() + begin;
    const char* end = text.data() + (at == std::string::npos ? text.size() : at);
    auto bad = [&](const std::string& why) {
      error = "line " + std::to_string(number) + " " + why + ".";
      return false;
    };
    unsigned long long index = 0;
    auto read = std::from_chars(p, end, index);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ',')
      return bad("does not start with a slot index");
    if (index != slots.size()) return bad("holds slot " + std::to_string(index) + " out of order");
    p = read.ptr;
    std::array<int, 8> codes{};
    for (int& code : codes) {
      if (p == end || *p != ',') return bad("does not hold eight DAC codes");
      read = std::from_chars(p + 1, end, code);
      if (read.ec != std::errc() || read.ptr == p + 1) return bad("does not hold eight DAC codes");
      if (code < 0 || code > maxCode)
        return bad("holds the code " + std::to_string(code) + ", outside 0.." +
                   std::to_string(maxCode) + " of the DAC width given");
      p = read.ptr;
    }
    if (p != end) return bad("holds more than eight DAC codes");
    slots.push_back(codes);
  }
  return true;
}
