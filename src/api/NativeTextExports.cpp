// The export of the native multi-channel text record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/LoadRefusal.h"
#include "loaders/NativeTextLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseTarnwell(const char* path) {
  CApiCall lock;
  return WithLoadReason(LoadDatabaseTarnwell(path), path, "native text record",
                        "a native text record (rate, sample count and \"start\" first)");
}

}  // extern "C"
