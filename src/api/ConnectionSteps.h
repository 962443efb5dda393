// The steps the connection thread and RHEOFree run on behalf of other modules, in one place so
// that the order is visible. Steps whose modules are not built yet are defined in
// PendingConnectionSteps.cpp; each moves to its module when that lands.
//
// After a claim, in this order: ReadDeviceHWInfo (DeviceProtocol.h), LoadDACFile, host told true,
// g_AutoMonitor.StartMonitor (Monitor.h). After a loss: port closed, StopOutputOnClosing,
// g_AutoMonitor.PauseMonitor, host told false. RHEOFree: StopOutputOnClosing, then APClose
// (DeviceProtocol.h), before it ends the connection thread.
#ifndef RHEO_API_CONNECTION_STEPS_H
#define RHEO_API_CONNECTION_STEPS_H

#include "device/DeviceProtocol.h"
#include "device/Monitor.h"

bool LoadDACFile();          // calibration table named after the serial number
void StopOutputOnClosing();  // stops output; returns once the playback threads have ended

// Wakes the connection thread to check that the device is still there.
void ReconnectDevice();
// Device-change notification entry: code 537 acts as ReconnectDevice, other codes are ignored.
void WinEventCb(unsigned int code, unsigned int, unsigned long);

#endif  // RHEO_API_CONNECTION_STEPS_H
