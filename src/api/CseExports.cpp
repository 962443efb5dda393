// The export of the CSE database record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/CseLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseCSE(const char* path) {
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadDatabaseCSE(path);
}

}  // extern "C"
