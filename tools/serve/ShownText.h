// Bytes from outside the program (file names, request paths and headers, device texts) as text
// that JSON can carry: the JSON library throws on anything that is not UTF-8, and a throw in an
// answer ends the server. Valid UTF-8 stays as it is; every other byte is shown as \xNN.
#ifndef RHEO_SERVE_SHOWN_TEXT_H
#define RHEO_SERVE_SHOWN_TEXT_H

#include <string>

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are not valid.
bool IsUtf8(const std::string& bytes);

// bytes with each byte outside valid UTF-8 written \xNN; for sentences and device texts.
std::string ShownText(const std::string& bytes);

// A file name as the API carries it, reversibly: ShownText that also writes a backslash as
// \x5c, so that ReadShownName gives the bytes back.
std::string ShownName(const std::string& bytes);
// The bytes of a ShownName; false when a backslash starts anything but \xNN.
bool ReadShownName(const std::string& shown, std::string& bytes);

#endif  // RHEO_SERVE_SHOWN_TEXT_H
