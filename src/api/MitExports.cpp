// The exports of the two-step WFDB (MIT) record load.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/MitLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadMITHeader(const char* headerPath) {
  CApiCall lock;
  return LoadMITHeader(headerPath);
}

// A null header is refused before the API lock: it neither waits for nor stops a running output.
RHEO_API bool RHEOLoadMITDatabase(ECG_HEADER* header) {
  if (header == nullptr) return false;
  CApiCall lock;
  return LoadMITDatabase(header);
}

// As RHEOLoadMITDatabase, but the samples stay in the record's files (see MitLoader.h).
RHEO_API bool RHEOStreamMITDatabase(ECG_HEADER* header) {
  if (header == nullptr) return false;
  CApiCall lock;
  return StreamMITDatabase(header);
}

}  // extern "C"
