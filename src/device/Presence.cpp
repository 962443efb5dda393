// Whether the claimed device's node still exists. The device directory is read directly:
// no shell or other program is started for it.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/Device.h"
#include "device/Locations.h"
#include "device/PortState.h"

// Compares a private copy of the claimed path with the names in the device directory. The copy is
// made under g_PortMutex, so the slow directory scan runs without the lock. An empty path means no
// claim and matches nothing.
void GetDevicePath(char* buffer, unsigned long size) {
  if (size == 0) return;
  pthread_mutex_lock(&g_PortMutex);
  snprintf(buffer, size, "%s", g_szDevicePath);
  pthread_mutex_unlock(&g_PortMutex);
}

bool DeviceCheckPath(const char* path) {
  char claimed[sizeof g_szDevicePath];
  GetDevicePath(claimed, sizeof claimed);
  return claimed[0] != '\0' && strcmp(path, claimed) == 0;
}

bool DeviceIsAlive() {
  char claimed[sizeof g_szDevicePath];
  GetDevicePath(claimed, sizeof claimed);
  if (claimed[0] == '\0') return false;

  DIR* directory = opendir(DeviceDirectory());
  // A directory that cannot be opened counts as absence, just like a missing node.
  if (directory == nullptr) return false;
  bool found = false;
  std::string path;
  while (!found) {
    const dirent* entry = readdir(directory);
    if (entry == nullptr) break;
    if (strncmp(entry->d_name, "ttyACM", 6) != 0) continue;
    // Built in the same form as the path DoFindDevice publishes, because the match is an exact
    // string comparison.
    path = std::string(DeviceDirectory()) + "/" + entry->d_name;
    found = DeviceCheckPath(path.c_str());
  }
  closedir(directory);
  return found;
}
