// The steps the connection thread and RHEOFree run on behalf of other modules, in one place so
// that the order is visible. Steps whose modules are not built yet are defined in
// PendingConnectionSteps.cpp; each moves to its module when that lands.
#ifndef RHEO_API_CONNECTION_STEPS_H
#define RHEO_API_CONNECTION_STEPS_H

// After a claim, in this order: ReadDeviceHWInfo, LoadDACFile, (host told true), StartMonitor.
bool ReadDeviceHWInfo();     // device identity: serial number, DAC width
bool LoadDACFile();          // calibration table named after the serial number
void StartMonitor();         // presence checks while connected

// After a loss, in this order: (port closed), StopOutputOnClosing, PauseMonitor, (host told false).
void StopOutputOnClosing();  // stops output; returns once the playback threads have ended
void PauseMonitor();

// RHEOFree, before ending the connection thread: StopOutputOnClosing, then APClose.
bool APClose();              // the device's close command

// Wakes the connection thread to check that the device is still there.
void ReconnectDevice();
// Device-change notification entry: code 537 acts as ReconnectDevice, other codes are ignored.
void WinEventCb(unsigned int code, unsigned int, unsigned long);

#endif  // RHEO_API_CONNECTION_STEPS_H
