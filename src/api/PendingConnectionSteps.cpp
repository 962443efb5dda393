// Connection steps of modules not built yet: the device identity (hardware-information block and
// close command), the calibration file, the device monitor and the playback engine. Until then a
// connected device counts as one without a block and without calibration, nothing plays, and an
// unplugged device is noticed only when the connection thread is woken.
#include "api/ConnectionSteps.h"

bool ReadDeviceHWInfo() { return false; }
bool LoadDACFile() { return false; }
void StartMonitor() {}
void PauseMonitor() {}
void StopOutputOnClosing() {}
bool APClose() { return false; }
