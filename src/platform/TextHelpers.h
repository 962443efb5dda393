// Bounded string copy, trimming, tokenising, 16-bit sign conversion and line reading over memory buffers.
#ifndef RHEO_PLATFORM_TEXT_HELPERS_H
#define RHEO_PLATFORM_TEXT_HELPERS_H

#include <cstdint>
#include <list>
#include <string>

// Copies source into destination only when the whole text (at most count characters of it) fits
// with its terminator; otherwise destination is left untouched. count == ULONG_MAX ("-1") means
// the whole text; count == 0 empties destination. Returns 0, or -1 when nothing was copied
// (null pointers, destinationSize 0, or the text does not fit).
int strncpy_s(char* destination, unsigned long destinationSize, const char* source,
              unsigned long count);

// Remove white space (what isspace() accepts in the C locale) in place at the end, the start or
// both; a null text is left alone.
void StringTrimRight(char* szText);
void StringTrimLeft(char* szText);
void StringTrim(char* szText);

// Appends to tokens, in order, every non-empty piece of text between characters of delimiters.
// text is not changed and tokens is not cleared.
void StringToken(char* text, const std::string& delimiters, std::list<std::string>& tokens);

// Reinterprets a 16-bit value read as unsigned (0..65535) as two's complement.
int16_t ToInt16(int value);

// Reads the next line of [cursor, end) that holds something other than white space into line
// (zero-filled, at most size - 1 characters kept, trailing white space removed) and leaves cursor
// on its terminator. Lines end at CR or LF; a CR LF pair reads as a line and an empty line.
// Returns false once only blank lines remain.
bool ReadTextLine(unsigned char*& cursor, unsigned char* end, char* line, unsigned long size);

#endif
