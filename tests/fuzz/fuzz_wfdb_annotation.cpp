// Fuzz harness: the annotation reader on arbitrary annotation files. The stream must end, every
// annotation must be well formed, and a rewind must give the same annotations again.
#include <rheo/wfdb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"

namespace {

// Each annotation takes at least one 2-byte word of the file; more calls mean a stream that does
// not end.
std::vector<WFDB_ANNOTATION> ReadAll(WFDB_HEADER* header, size_t fileSize) {
  std::vector<WFDB_ANNOTATION> annotations;
  WFDB_ANNOTATION annotation;
  while (WFDBNextAnnotation(header, &annotation)) {
    FUZZ_CHECK(annotations.size() < fileSize / 2);
    FUZZ_CHECK(annotation.Type <= 58);
    FUZZ_CHECK(fuzz::Terminated(annotation.AuxText));
    annotations.push_back(annotation);
  }
  FUZZ_CHECK(!WFDBNextAnnotation(header, &annotation));  // an ended stream stays ended
  return annotations;
}

bool Same(const WFDB_ANNOTATION& a, const WFDB_ANNOTATION& b) {
  return a.Time == b.Time && a.Type == b.Type && a.SubType == b.SubType &&
         a.Channel == b.Channel && a.Number == b.Number && std::strcmp(a.AuxText, b.AuxText) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("record.atr");
  fuzz::WriteFile(path, data, size);
  // What WFDBReadHeader returns for a record without signals.
  auto* header = static_cast<WFDB_HEADER*>(std::calloc(1, sizeof(WFDB_HEADER)));
  FUZZ_CHECK(header != nullptr);
  if (WFDBLoadAnnotation(path.c_str(), header)) {
    FUZZ_CHECK(size >= 2);
    const std::vector<WFDB_ANNOTATION> first = ReadAll(header, size);
    WFDBAnnotationSeekBegin(header);
    const std::vector<WFDB_ANNOTATION> again = ReadAll(header, size);
    FUZZ_CHECK(again.size() == first.size());
    for (size_t i = 0; i < first.size(); ++i) FUZZ_CHECK(Same(first[i], again[i]));
  } else {
    WFDB_ANNOTATION annotation;
    FUZZ_CHECK(!WFDBNextAnnotation(header, &annotation));
  }
  WFDBFreeHeader(header);
  return 0;
}
