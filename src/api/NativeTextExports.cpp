// The export of the native multi-channel text record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/NativeTextLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseTarnwell(const char* path) {
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadDatabaseTarnwell(path);
}

}  // extern "C"
