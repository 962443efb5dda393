// The exports that report the connected device to the host.
#include <rheo/rheo.h>

#include <cstring>

#include "api/ApiLock.h"
#include "device/DeviceProtocol.h"

extern "C" {

RHEO_API const char* RHEOGetSerialNumber(void) {
  static char s_szSerialNumber[kSerialTextSize];
  CApiCall lock;
  char hwInfo[kSerialTextSize];
  char serial[kSerialTextSize];
  GetSerialTexts(hwInfo, serial);
  if (IsISPSupported()) {
    memcpy(s_szSerialNumber, hwInfo, kSerialTextSize);
  } else {
    memcpy(s_szSerialNumber, "TR", 2);
    // A serial number longer than the buffer leaves the bytes after the prefix as they were.
    if (strlen(serial) < kSerialTextSize - 2) memcpy(s_szSerialNumber + 2, serial, strlen(serial) + 1);
  }
  return s_szSerialNumber;
}

RHEO_API bool RHEOGetDeviceInformation(MODEL_INFORMATION* info) {
  CApiCall lock;
  return info == nullptr || GetModelInfo(info);
}

}  // extern "C"
