// The export of the built-in reference record loader.
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "loaders/BuiltinLoader.h"

extern "C" {

RHEO_API ECG_HEADER* RHEOLoadDatabaseCTS_CSE(CTSCSE_Database record, CTSCSE_Noise noise) {
  CApiCall lock;
  return LoadDatabaseCTS_CSE(record, noise);
}

}  // extern "C"
