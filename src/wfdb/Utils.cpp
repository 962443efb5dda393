// Path splitting, rate reduction and record start time helpers of the record
// library.
#include "wfdb/Utils.h"

#include <rheo/wfdb.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/Refusal.h"

namespace {

// Copies at most limit characters of source into destination and terminates it, so that
// destination needs limit + 1 bytes.
void CopyBounded(char* destination, const char* source, size_t limit) {
  const size_t length = strnlen(source, limit);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// Upper bound on reduction steps. Each step keeps both values above the tolerance and at least
// halves the larger one every two steps, so even DBL_MAX against the smallest normal number needs
// about 4100 steps; the bound only guards against a mistake in that reasoning.
constexpr int kMaxGcdSteps = 8192;

// Characters of the directory that GetPathName's 256-byte buffer holds.
constexpr size_t kMaxPathName = 255;

}  // namespace

void PathAppend(char* pszPath, char* pszMore) {
  if (pszPath == nullptr) return;
  const char* more = pszMore != nullptr ? pszMore : "";
  const size_t length = std::strlen(pszPath);
  if (length == 0) {
    std::strcpy(pszPath, more);
    return;
  }
  // Directories written by the host may carry a backslash separator; it is kept as it is.
  const char last = pszPath[length - 1];
  if (last != '/' && last != '\\') std::strcat(pszPath, "/");
  std::strcat(pszPath, more);
}

const char* PathFindFileName(const char* pszPath) {
  if (pszPath == nullptr) return pszPath;
  const size_t length = std::strlen(pszPath);
  if (length <= 1) return pszPath;
  // Starting before the last character lets a directory path such as "a/b/" name "b/".
  for (size_t i = length - 1; i-- > 0;) {
    if (pszPath[i] == '/') return pszPath + i + 1;
  }
  return pszPath;
}

const char* PathFindExtension(const char* pszPath) {
  if (pszPath == nullptr) return pszPath;
  const char* dot = std::strrchr(pszPath, '.');
  return dot != nullptr ? dot : pszPath + std::strlen(pszPath);
}

void DeleteFile(char* pszFilePath) {
  if (pszFilePath == nullptr) return;
  (void)unlink(pszFilePath);
}

double gcd(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y) || x <= 0.0 || y <= 0.0) return 0.0;
  const double tolerance = 0.001 * std::fmin(x, y);
  // Subtracting the smaller value from the larger one while their difference exceeds the
  // tolerance stops at a value in (tolerance, smaller + tolerance]. fmod gives the exact
  // remainder, so the whole run of subtractions is done at once: the remainder when it exceeds
  // the tolerance, else one subtraction fewer.
  for (int step = 0; step < kMaxGcdSteps; ++step) {
    if (x > y && x - y > tolerance) {
      const double remainder = std::fmod(x, y);
      x = remainder > tolerance ? remainder : remainder + y;
    } else if (y > x && y - x > tolerance) {
      const double remainder = std::fmod(y, x);
      y = remainder > tolerance ? remainder : remainder + x;
    } else {
      break;
    }
  }
  return x;
}

bool GetPathName(const char* pFilePath, char* pPathName) {
  if (pPathName == nullptr) return false;
  const char* path = pFilePath != nullptr ? pFilePath : "";
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(pPathName, "./");
    return true;
  }
  // A directory cut to fit would name one of its parents.
  const size_t length = static_cast<size_t>(slash - path);
  if (length > kMaxPathName) {
    pPathName[0] = '\0';
    SetRefusal(Refusal::PathTooLong);
    return false;
  }
  std::memcpy(pPathName, path, length);
  pPathName[length] = '\0';
  return true;
}

void GetRecordName(const char* pFilePath, char* pRecordName) {
  constexpr size_t kRecordNameSize = 16;
  if (pRecordName == nullptr) return;
  const char* name = pFilePath != nullptr ? PathFindFileName(pFilePath) : "";
  // The name is cut first, so a '.' beyond the 15th character is never found.
  CopyBounded(pRecordName, name, kRecordNameSize - 1);
  char* dot = std::strrchr(pRecordName, '.');
  if (dot != nullptr) {
    std::memset(dot, 0, kRecordNameSize - static_cast<size_t>(dot - pRecordName));
  }
}

int64_t GetRecordTimeFromText(const char* baseTime, const char* baseDate) {
  int hour = 0, minute = 0, second = 0;
  int day = 1, month = 1, year = 1900;
  // sscanf stores fields in order and stops at the first one it cannot read, so unread fields
  // keep their defaults.
  if (baseTime != nullptr && baseTime[0] != '\0') {
    (void)std::sscanf(baseTime, "%d:%d:%d", &hour, &minute, &second);
  }
  if (baseDate != nullptr && baseDate[0] != '\0') {
    (void)std::sscanf(baseDate, "%d/%d/%d", &day, &month, &year);
  }
  if (month == INT_MIN || year < INT_MIN + 1900) return 0;

  std::tm broken{};
  broken.tm_sec = second;
  broken.tm_min = minute;
  broken.tm_hour = hour;
  broken.tm_mday = day;
  broken.tm_mon = month - 1;
  broken.tm_year = year - 1900;
  broken.tm_isdst = 0;
  // -1 is also the valid time one second before the epoch; mktime fills in the week day only on
  // success, which tells the two apart.
  broken.tm_wday = -1;
  const std::time_t calendar = std::mktime(&broken);
  if (calendar == static_cast<std::time_t>(-1) && broken.tm_wday == -1) return 0;
  return static_cast<int64_t>(calendar);
}

int64_t GetRecordTime(WFDB_HEADER* pHeader) {
  if (pHeader == nullptr) return 0;
  // The fields are terminated by the parser, but a header filled by its host may not be.
  char baseTime[sizeof pHeader->BaseTime + 1];
  char baseDate[sizeof pHeader->BaseDate + 1];
  CopyBounded(baseTime, pHeader->BaseTime, sizeof pHeader->BaseTime);
  CopyBounded(baseDate, pHeader->BaseDate, sizeof pHeader->BaseDate);
  return GetRecordTimeFromText(baseTime, baseDate);
}
