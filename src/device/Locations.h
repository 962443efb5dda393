// Where the device's ecosystem keeps its nodes, lock files and calibration files. Each location
// can be moved by an environment variable, read once (secure_getenv) at first use.
#ifndef RHEO_DEVICE_LOCATIONS_H
#define RHEO_DEVICE_LOCATIONS_H

const char* DeviceDirectory();       // RHEO_DEV_DIR, default /dev
const char* LockDirectory();         // RHEO_LOCK_DIR, default /var/lock
const char* CalibrationDirectory();  // RHEO_DAC_DIR, default /usr/local/tarnwell/rheo

#endif  // RHEO_DEVICE_LOCATIONS_H
