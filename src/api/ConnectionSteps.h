// The steps the connection thread and RHEOFree run on behalf of other modules, in one place so
// that the order is visible.
//
// After a claim, in this order: ReadDeviceHWInfo (DeviceProtocol.h), LoadDACFile
// (DacConversion.h), host told true, g_AutoMonitor.StartMonitor (Monitor.h). After a loss: port
// closed, StopOutputOnClosing (Player.h), g_AutoMonitor.PauseMonitor, host told false.
// RHEOFree: StopOutputOnClosing, then APClose (DeviceProtocol.h), before it ends the connection
// thread.
#ifndef RHEO_API_CONNECTION_STEPS_H
#define RHEO_API_CONNECTION_STEPS_H

#include "device/DeviceProtocol.h"
#include "device/Monitor.h"
#include "playback/DacConversion.h"
#include "playback/Player.h"

// Wakes the connection thread to check that the device is still there.
void ReconnectDevice();
// Device-change notification entry: code 537 acts as ReconnectDevice, other codes are ignored.
void WinEventCb(unsigned int code, unsigned int, unsigned long);

#endif  // RHEO_API_CONNECTION_STEPS_H
