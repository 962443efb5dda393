// Fixed locations and their environment overrides.
//
// Each is kept in a plain buffer that is never destroyed: library threads may still look during
// unload, and nothing is left on the heap when the library is unloaded.
#include "device/Locations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Location {
  char path[4096];
  Location(const char* variable, const char* fallback) {
    const char* value = secure_getenv(variable);
    snprintf(path, sizeof path, "%s", value != nullptr && *value != '\0' ? value : fallback);
    for (size_t n = strlen(path); n > 1 && path[n - 1] == '/'; --n) path[n - 1] = '\0';
  }
};

}  // namespace

const char* DeviceDirectory() {
  static const Location location("RHEO_DEV_DIR", "/dev");
  return location.path;
}

const char* LockDirectory() {
  static const Location location("RHEO_LOCK_DIR", "/var/lock");
  return location.path;
}

const char* CalibrationDirectory() {
  static const Location location("RHEO_DAC_DIR", "/usr/local/tarnwell/rheo");
  return location.path;
}
