// RHEOGetPortNumber: a port path (a udev by-serial link or the node itself) to its number.
#include <rheo/port.h>

#include "device/Device.h"
#include "platform/Refusal.h"

extern "C" {

// No API lock: it reads only the file system and the device folder, fixed at first use.
RHEO_API int RHEOGetPortNumber(const char* path) {
  ClearRefusal();
  return ResolvePortPath(path);
}

}  // extern "C"
