// The export of the AHA database record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/AhaLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseAHA(const char* path) {
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadDatabaseAHA(path);
}

}  // extern "C"
