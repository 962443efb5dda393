// Annotation files written at another time resolution, and annotation text.
#include "AnnotationTimes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNote = 22;
constexpr char kResolutionNote[] = "## time resolution: ";

}  // namespace

void ApplyTimeResolution(std::vector<WFDB_ANNOTATION>& annotations, double rate) {
  // Kept in place: a long list is not copied.
  double resolution = 0;
  size_t kept = 0;
  for (const WFDB_ANNOTATION& a : annotations) {
    if (a.Time == 0 && a.Type == kNote) {
      const std::string text = AuxText(a);
      if (text.rfind(kResolutionNote, 0) == 0) {
        resolution = std::atof(text.c_str() + sizeof kResolutionNote - 1);
        continue;
      }
    }
    if (a.Type == 0) continue;
    annotations[kept++] = a;
  }
  annotations.resize(kept);
  if (resolution > 0 && resolution != rate)
    for (WFDB_ANNOTATION& a : annotations)
      a.Time = static_cast<unsigned>(a.Time * (rate / resolution) + 0.5);
}

std::string AuxText(const WFDB_ANNOTATION& a) {
  return std::string(a.AuxText, strnlen(a.AuxText, sizeof a.AuxText));
}
