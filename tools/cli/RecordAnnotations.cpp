// Reading a record's header and annotation file for the annotation commands.
#include "RecordAnnotations.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "SourceFile.h"

bool IsAnnotatorName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

namespace {

constexpr int kNote = 22;
constexpr char kResolutionNote[] = "## time resolution: ";

// Annotation files written at a time resolution other than the record's say so in a NOTE at time 0
// ("## time resolution: 250"), their times counting ticks of that rate; the file then steps back
// to time 0 with a code-0 placeholder. Neither is an annotation: both go, and the times become
// sample numbers (rounded to the nearest).
void ApplyTimeResolution(RecordAnnotations& out) {
  double resolution = 0;
  std::vector<WFDB_ANNOTATION> kept;
  for (const WFDB_ANNOTATION& a : out.annotations) {
    const std::string text = AuxText(a);
    if (a.Time == 0 && a.Type == kNote && text.rfind(kResolutionNote, 0) == 0) {
      resolution = std::atof(text.c_str() + sizeof kResolutionNote - 1);
      continue;
    }
    if (a.Type == 0) continue;
    kept.push_back(a);
  }
  if (resolution > 0 && resolution != out.rate)
    for (WFDB_ANNOTATION& a : kept)
      a.Time = static_cast<unsigned>(a.Time * (out.rate / resolution) + 0.5);
  out.annotations = std::move(kept);
}

}  // namespace

bool ReadRecordHeader(const std::string& record, RecordAnnotations& out, std::string& error) {
  std::string header;
  if (!FindRecord(record, header)) {
    error = RecordNotFound(record, "header");
    return false;
  }
  if (!CheckReadableFile(header, error)) return false;
  out.base = header.substr(0, header.size() - 4);
  const size_t slash = out.base.rfind('/');
  out.name = slash == std::string::npos ? out.base : out.base.substr(slash + 1);
  std::vector<char> path(header.begin(), header.end());
  path.push_back('\0');
  WFDB_HEADER* parsed = WFDBReadHeader(path.data());
  if (parsed == nullptr) {
    error = "'" + header + "' is not a WFDB header that can be parsed.";
    return false;
  }
  out.rate = parsed->SamplingFrequency > 0 ? static_cast<double>(parsed->SamplingFrequency) : 0;
  out.length = parsed->NumberOfSamplesPerSignal > 0 ? parsed->NumberOfSamplesPerSignal : 0;
  WFDBFreeHeader(parsed);
  if (out.rate <= 0) {
    error = "'" + header + "' gives no sampling frequency.";
    return false;
  }
  return true;
}

bool ReadAnnotationFile(const std::string& annotator, RecordAnnotations& out, std::string& error) {
  const std::string file = out.base + "." + annotator;
  if (!CheckReadableFile(file, error)) return false;
  std::vector<char> path(out.base.begin(), out.base.end());
  const std::string suffix = ".hea";
  path.insert(path.end(), suffix.begin(), suffix.end());
  path.push_back('\0');
  WFDB_HEADER* parsed = WFDBReadHeader(path.data());
  if (parsed == nullptr) {
    error = "'" + out.base + ".hea' is not a WFDB header that can be parsed.";
    return false;
  }
  out.annotations.clear();
  const bool opened = WFDBLoadAnnotation(file.c_str(), parsed);
  for (WFDB_ANNOTATION annotation{}; opened && WFDBNextAnnotation(parsed, &annotation);)
    out.annotations.push_back(annotation);
  WFDBFreeHeader(parsed);
  if (!opened) {
    error = "'" + file + "' is not an annotation file that can be read.";
    return false;
  }
  ApplyTimeResolution(out);
  return true;
}

std::string AuxText(const WFDB_ANNOTATION& a) {
  return std::string(a.AuxText, strnlen(a.AuxText, sizeof a.AuxText));
}
