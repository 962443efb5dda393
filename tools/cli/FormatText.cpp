// printf-style formatting into a string.
#include "FormatText.h"

#include <cstdarg>
#include <cstdio>

// Formats through a fixed stack buffer whose size bounds vsnprintf, so long text is truncated.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}
