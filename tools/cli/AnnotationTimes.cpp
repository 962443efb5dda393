// Annotation files written at another time resolution, and annotation text.
#include "AnnotationTimes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNote = 22;
constexpr char kResolutionNote[] = "## time resolution: ";

}  // namespace

void ApplyTimeResolution(std::vector<WFDB_ANNOTATION>& annotations, double rate) {
  double resolution = 0;
  std::vector<WFDB_ANNOTATION> kept;
  for (const WFDB_ANNOTATION& a : annotations) {
    const std::string text = AuxText(a);
    if (a.Time == 0 && a.Type == kNote && text.rfind(kResolutionNote, 0) == 0) {
      resolution = std::atof(text.c_str() + sizeof kResolutionNote - 1);
      continue;
    }
    if (a.Type == 0) continue;
    kept.push_back(a);
  }
  if (resolution > 0 && resolution != rate)
    for (WFDB_ANNOTATION& a : kept)
      a.Time = static_cast<unsigned>(a.Time * (rate / resolution) + 0.5);
  annotations = std::move(kept);
}

std::string AuxText(const WFDB_ANNOTATION& a) {
  return std::string(a.AuxText, strnlen(a.AuxText, sizeof a.AuxText));
}
