// Reading binary and fixed-width text fields from a byte buffer: little- and big-endian
// integers, and ASCII fields of a given width. Every binary loader uses these instead of
// assembling bytes itself. Callers check the length before reading.
#ifndef RHEO_PLATFORM_BYTE_READER_H
#define RHEO_PLATFORM_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

inline uint16_t ReadLE16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint16_t ReadBE16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t ReadBE32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The width bytes at p as text, cut at the first zero byte, trailing blanks removed.
inline std::string ReadAsciiField(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

#endif  // RHEO_PLATFORM_BYTE_READER_H
