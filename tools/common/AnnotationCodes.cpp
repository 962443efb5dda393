// The standard annotation mnemonics, by code.
#include "AnnotationCodes.h"

#include <cstdio>

namespace {

// Codes 0..41; empty where the standard defines none (15, 17). Code 0 marks no QRS.
constexpr const char* kMnemonics[] = {
    " ", "N", "L", "R", "a", "V", "F", "J", "A", "S", "E", "j", "/", "Q", "~", "",
    "|", "",  "s", "T", "*", "D", "\"", "=", "p", "B", "^", "t", "+", "u", "?", "!",
    "[", "]", "e", "n", "@", "x", "f", "(", ")", "r"};

}  // namespace

std::string AnnotationMnemonic(int code) {
  constexpr int count = sizeof kMnemonics / sizeof kMnemonics[0];
  if (code >= 0 && code < count && kMnemonics[code][0] != '\0') return kMnemonics[code];
  char text[16];
  snprintf(text, sizeof text, "[%d]", code);
  return text;
}

int AnnotationCode(const std::string& mnemonic) {
  constexpr int count = sizeof kMnemonics / sizeof kMnemonics[0];
  for (int code = 1; code < count; ++code)
    if (kMnemonics[code][0] != '\0' && mnemonic == kMnemonics[code]) return code;
  return -1;
}
