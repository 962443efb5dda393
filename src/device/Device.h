// Serial link to the simulator: search and claim of a ttyACM node (lock file, raw terminal,
// identification), timed transfers, presence check and close.
//
// Port state is guarded by one leaf lock (innermost in the library's lock order; nothing else is
// taken while it is held). Transfers register themselves as in flight; DeviceClose wakes them
// through a per-port eventfd and closes the descriptor only after the last one has left, so a
// transfer never touches a descriptor number the system may have handed out again.
#ifndef RHEO_DEVICE_DEVICE_H
#define RHEO_DEVICE_DEVICE_H

#include <atomic>
#include <cstdint>

constexpr int kMaxPortNumber = 127;
constexpr unsigned char kIdentifyCommand = 0xAA;

extern std::atomic<unsigned int> g_nDeviceReadTimeout;   // ms, initially 1000
extern std::atomic<unsigned int> g_nDeviceWriteTimeout;  // ms, initially 2000

// Up to tries searches of port (-1 = 0..127); 1 s pause after each failed one.
bool DeviceConnect(int port, int tries);
bool FindDevice(int port);
bool DoFindDevice(int n);
bool LockDevice(int n);
void UnlockDevice();
void DeviceClose();
// Every claim gets a new id; 0 while nothing is claimed (closed, or a port still being probed).
uint64_t DeviceClaimId();
// Closes the port only while it still carries that claim (nothing for 0): a check that began
// before a reconnection can never close the port claimed since.
void DeviceCloseClaim(uint64_t claim);
bool DeviceIsConnected();
bool DeviceIsAlive();
bool DeviceCheckPath(const char* path);
// Bytes read, -1 when nothing arrived within the read timeout (or the port was closed under
// the call), 0 when no port is open.
int DeviceReadData(unsigned char* buffer, int length);
// Bytes written; 0 when the port never became writable in time or was closed under the call.
int DeviceWriteData(const unsigned char* buffer, int length, int flag);
void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs);
void DeviceCancelIO();
bool IsTargetDevice();

// Path of the claimed device ("" when none); a copy, safe against a concurrent close.
void GetDevicePath(char* buffer, unsigned long size);

#endif  // RHEO_DEVICE_DEVICE_H
