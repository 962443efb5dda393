// printf-style formatting into a string, for the fixed-column reports.
#ifndef RHEO_CLI_FORMAT_TEXT_H
#define RHEO_CLI_FORMAT_TEXT_H

#include <string>

// The text printf would print (cut at 511 characters, longer than any report line).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // RHEO_CLI_FORMAT_TEXT_H
