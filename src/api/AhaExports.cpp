// The export of the AHA database record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/LoadRefusal.h"
#include "loaders/AhaLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseAHA(const char* path) {
  CApiCall lock;
  return WithLoadReason(LoadDatabaseAHA(path), path, "AHA record",
                        "an AHA record (text or binary) that can be read");
}

}  // extern "C"
