// Annotation writer: the MIT format the reader in Annotation.cpp decodes. Each annotation is one
// word (code in the top 6 bits, the time since the previous one in the low 10), after a SKIP word
// when that time does not fit, followed by the modifier words that differ from their defaults.
#include <rheo/wfdb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "wfdb/ToolRefusal.h"

namespace {

constexpr unsigned kMaxWrittenCode = 49;  // codes above are the format's own modifier words
constexpr unsigned kSkip = 59;
constexpr unsigned kNum = 60;
constexpr unsigned kSub = 61;
constexpr unsigned kChn = 62;
constexpr unsigned kAux = 63;
constexpr unsigned kFieldLimit = 1024;  // a modifier's value fits the word's low 10 bits

void PutWord(FILE* file, unsigned code, unsigned data) {
  const unsigned word = (code << 10) | (data & 0x3FF);
  std::fputc(static_cast<int>(word & 0xFF), file);
  std::fputc(static_cast<int>(word >> 8), file);
}

// The interval of a SKIP word: high 16 bits first, each half low byte first.
void PutSkip(FILE* file, uint32_t interval) {
  PutWord(file, kSkip, 0);
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(interval >> 16), static_cast<unsigned char>(interval >> 24),
      static_cast<unsigned char>(interval), static_cast<unsigned char>(interval >> 8)};
  std::fwrite(bytes, 1, sizeof bytes, file);
}

std::string Check(const WFDB_ANNOTATION* annotations, int count) {
  for (int i = 0; i < count; ++i) {
    const WFDB_ANNOTATION& a = annotations[i];
    const std::string which = "annotation " + std::to_string(i + 1);
    if (i > 0 && a.Time < annotations[i - 1].Time)
      return which + " comes before the one ahead of it (sample " + std::to_string(a.Time) +
             " < " + std::to_string(annotations[i - 1].Time) + ")";
    if (a.Type < 1 || a.Type > kMaxWrittenCode)
      return which + " has code " + std::to_string(a.Type) + ", outside 1 to 49";
    if (a.SubType >= kFieldLimit || a.Channel >= kFieldLimit || a.Number >= kFieldLimit)
      return which + " has a subtype, channel or number of 1024 or more";
  }
  return "";
}

}  // namespace

bool WFDBWriteAnnotations(const char* pFilePath, const WFDB_ANNOTATION* pAnnotations, int count) {
  ClearRefusal();
  if (pFilePath == nullptr || count < 0 || (count > 0 && pAnnotations == nullptr)) {
    RefuseAnnotations("no file or no annotations given");
    return false;
  }
  const std::string problem = Check(pAnnotations, count);
  if (!problem.empty()) {
    RefuseAnnotations(problem);
    return false;
  }
  COutputFile output;
  if (!output.Open(pFilePath, WriteRule::Replace, 0644)) {
    RefuseAnnotations("cannot be created");
    return false;
  }
  FILE* file = output.Stream();
  uint32_t time = 0;
  unsigned channel = 0, number = 0;
  for (int i = 0; i < count; ++i) {
    const WFDB_ANNOTATION& a = pAnnotations[i];
    const uint32_t interval = a.Time - time;
    if (interval < kFieldLimit) {
      PutWord(file, a.Type, interval);
    } else {
      PutSkip(file, interval);
      PutWord(file, a.Type, 0);
    }
    time = a.Time;
    if (a.SubType != 0) PutWord(file, kSub, a.SubType);
    if (a.Channel != channel) PutWord(file, kChn, channel = a.Channel);
    if (a.Number != number) PutWord(file, kNum, number = a.Number);
    const size_t length = strnlen(a.AuxText, sizeof a.AuxText - 1);
    if (length > 0) {
      PutWord(file, kAux, static_cast<unsigned>(length));
      std::fwrite(a.AuxText, 1, length, file);
      if (length % 2 != 0) std::fputc(0, file);
    }
  }
  PutWord(file, 0, 0);
  if (!output.Commit()) {
    RefuseAnnotations("cannot be written");
    return false;
  }
  return true;
}
