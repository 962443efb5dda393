// Fixed-width fields as printf writes them ("%5u", "%02lld", "%-14s"), written into a buffer
// without printf's parsing of a format: a listing of thousands of lines spends most of its time
// there otherwise.
#ifndef RHEO_CLI_FIELD_TEXT_H
#define RHEO_CLI_FIELD_TEXT_H

#include <string_view>

// The most characters a long long takes in decimal, its sign included.
constexpr int kIntegerChars = 20;

// Writes value in decimal at `at`, at least width characters: padded on the left with blanks
// ("%5lld") or, with pad '0', with zeros after any sign ("%05lld"). Returns the end; `at` has
// room for the larger of width and kIntegerChars.
char* WriteInteger(char* at, long long value, int width, char pad = ' ');

// Writes text at `at`, padded with blanks to at least width characters, on the right ("%-14s")
// when left, else on the left ("%5s"). Returns the end; `at` has room for the larger of width
// and the text.
char* WriteField(char* at, std::string_view text, int width, bool left = false);

#endif  // RHEO_CLI_FIELD_TEXT_H
