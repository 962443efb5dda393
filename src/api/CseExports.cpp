// The export of the CSE database record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/LoadRefusal.h"
#include "loaders/CseLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseCSE(const char* path) {
  CApiCall lock;
  return WithLoadReason(LoadDatabaseCSE(path), path, "CSE record",
                        "a CSE record (a DCD file with the samples its count gives, or text of "
                        "twelve whole numbers a line)");
}

}  // extern "C"
