// Whether a recording is there, and whether its absence fails the test.
#include "Recordings.h"

#include <cstdlib>
#include <filesystem>

bool HaveRecording(const std::string& path) {
  if (std::filesystem::exists(path)) return true;
  const char* require = std::getenv("RHEO_REQUIRE_RECORDINGS");
  if (require != nullptr && std::string(require) == "1")
    ADD_FAILURE() << "recording " << path << " not found, and RHEO_REQUIRE_RECORDINGS=1";
  return false;
}
