// Fixed locations and their environment overrides.
#include "device/Locations.h"

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = secure_getenv(name);
  std::string directory = (value != nullptr && *value != '\0') ? value : fallback;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

const std::string& DeviceDirectory() {
  // Never destroyed: library threads may still look during unload.
  static const std::string& directory = *new std::string(FromEnvironment("RHEO_DEV_DIR", "/dev"));
  return directory;
}

const std::string& LockDirectory() {
  static const std::string& directory =
      *new std::string(FromEnvironment("RHEO_LOCK_DIR", "/var/lock"));
  return directory;
}

const std::string& CalibrationDirectory() {
  static const std::string& directory =
      *new std::string(FromEnvironment("RHEO_DAC_DIR", "/usr/local/tarnwell/rheo"));
  return directory;
}
