// Reading a record's header and annotation file for the annotation commands.
#include "RecordAnnotations.h"

#include <cctype>
#include <cstring>

#include "AnnotationTimes.h"
#include "SourceFile.h"

bool IsAnnotatorName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  // The unsigned type matters: isalnum is undefined for the negative values a plain char can hold.
  // Refusing '.' and '/' keeps a name from adding a directory or another extension to the path
  // built from it.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

bool ReadRecordHeader(const std::string& record, RecordAnnotations& out, std::string& error) {
  std::string header;
  if (!FindRecord(record, header)) {
    error = RecordNotFound(record, "header");
    return false;
  }
  if (!CheckReadableFile(header, error)) return false;
  // Drops the four characters of ".hea": "db/100.hea" gives base "db/100" and name "100".
  out.base = header.substr(0, header.size() - 4);
  const size_t slash = out.base.rfind('/');
  out.name = slash == std::string::npos ? out.base : out.base.substr(slash + 1);
  // The library takes a non-const char pointer, so it gets a writable, null-terminated copy.
  std::vector<char> path(header.begin(), header.end());
  path.push_back('\0');
  WFDB_HEADER* parsed = WFDBReadHeader(path.data());
  if (parsed == nullptr) {
    error = "'" + header + "' is not a WFDB header that can be parsed.";
    return false;
  }
  out.rate = parsed->SamplingFrequency > 0 ? static_cast<double>(parsed->SamplingFrequency) : 0;
  out.length = parsed->NumberOfSamplesPerSignal > 0 ? parsed->NumberOfSamplesPerSignal : 0;
  // Rate and length are already copied out, so freeing here covers both the refusal below and
  // success.
  WFDBFreeHeader(parsed);
  if (out.rate <= 0) {
    error = "'" + header + "' gives no sampling frequency.";
    return false;
  }
  return true;
}

// Depends on base and rate from ReadRecordHeader. The header is parsed again because the library
// reads annotations through an open header, and the earlier one is freed.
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
  // A failed open skips the loop but still reaches the free below, leaving the list empty.
  for (WFDB_ANNOTATION annotation{}; opened && WFDBNextAnnotation(parsed, &annotation);)
    out.annotations.push_back(annotation);
  WFDBFreeHeader(parsed);
  if (!opened) {
    error = "'" + file + "' is not an annotation file that can be read.";
    return false;
  }
  ApplyTimeResolution(out.annotations, out.rate);
  return true;
}

