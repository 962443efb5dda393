// The library's reason for the refusal just made, as the end of one of rheo's error sentences.
#ifndef RHEO_CLI_LIBRARY_ERROR_H
#define RHEO_CLI_LIBRARY_ERROR_H

#include <rheo/error.h>

#include <string>

// "signal file x.dat: not found." from RHEOGetLastError; fallback when it gives none.
inline std::string LibraryError(const std::string& fallback) {
  const std::string reason = RHEOGetLastError();
  return (reason.empty() ? fallback : reason) + ".";
}

#endif  // RHEO_CLI_LIBRARY_ERROR_H
