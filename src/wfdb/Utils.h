// Path splitting, rate reduction and record start time helpers of the record
// library. All work on caller-supplied buffers, allocate nothing and keep no state.
#ifndef RHEO_WFDB_UTILS_H
#define RHEO_WFDB_UTILS_H

#include <cstdint>

struct WFDB_HEADER;

// Joins pszMore to the directory in pszPath with one '/' (none when pszPath is empty or already
// ends in '/' or '\'). pszPath must have room for the result.
void PathAppend(char* pszPath, char* pszMore);

// Points into pszPath at the file-name part; a single trailing '/' belongs to the name.
const char* PathFindFileName(const char* pszPath);

// Points into pszPath at its last '.', or at its terminating zero when there is none.
const char* PathFindExtension(const char* pszPath);

// Removes the file; failures are ignored.
void DeleteFile(char* pszFilePath);

// Approximate greatest common divisor of two positive rates (relative tolerance 0.001 of the
// smaller one). Returns 0 when an argument is not a positive finite number.
double gcd(double x, double y);

// Directory part of pFilePath without its trailing '/', or "./" when it has none, into pPathName
// (256 bytes). A directory of more than 255 characters is refused, never cut: false, pPathName
// empty and Refusal::PathTooLong recorded.
bool GetPathName(const char* pFilePath, char* pPathName);

// File-name part of pFilePath cut to 15 characters, then at its last '.'. pRecordName holds 16
// bytes.
void GetRecordName(const char* pFilePath, char* pRecordName);

// Start time in seconds since the epoch of a record whose header gives baseTime as "h:m:s" and
// baseDate as "d/m/yyyy", read as local standard time. Missing fields default to
// 1900-01-01 00:00:00; a null text counts as empty. Returns 0 when the time cannot be represented.
int64_t GetRecordTimeFromText(const char* baseTime, const char* baseDate);

// Start time of a parsed record from its BaseTime and BaseDate, as GetRecordTimeFromText; 0 for
// a null header.
int64_t GetRecordTime(WFDB_HEADER* pHeader);

#endif
