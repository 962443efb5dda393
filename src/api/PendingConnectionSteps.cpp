// Connection steps of modules not built yet: the calibration file and the playback engine. Until
// then a connected device counts as one without calibration and nothing plays.
#include "api/ConnectionSteps.h"

bool LoadDACFile() { return false; }
void StopOutputOnClosing() {}
