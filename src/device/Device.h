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

#include "device/Wire.h"

constexpr int kMaxPortNumber = 127;

extern std::atomic<unsigned int> g_nDeviceReadTimeout;   // ms, initially 1000
extern std::atomic<unsigned int> g_nDeviceWriteTimeout;  // ms, initially 2000

// Up to tries searches of port (-1 = 0..127); 1 s pause after each failed one.
bool DeviceConnect(int port, int tries);
bool FindDevice(int port);
bool DoFindDevice(int n);
// The port number of a path that is <device directory>/ttyACM<n> or a chain of symbolic links
// reaching one (a udev by-serial link); -1 with a connection refusal (NoNode) otherwise.
int ResolvePortPath(const char* path);
bool LockDevice(int n);
void UnlockDevice();
void DeviceClose();
// Every claim gets a new id; 0 while nothing is claimed (closed, or a port still being probed).
uint64_t DeviceClaimId();
// Closes the port only while it still carries that claim (nothing for 0): a check that began
// before a reconnection can never close the port claimed since.
void DeviceCloseClaim(uint64_t claim);
// The connection steps of that claim have all run (identity read, calibration loaded); the
// commands a host may send are refused until then, so none interleaves with the steps' exchanges.
void DeviceMarkReady(uint64_t claim);
bool DeviceIsReady();
bool DeviceIsConnected();
bool DeviceIsAlive();
bool DeviceCheckPath(const char* path);
// Bytes read, -1 when nothing arrived within the read timeout (or the port was closed under
// the call), 0 when no port is open.
int DeviceReadData(unsigned char* buffer, int length);
// Bytes written; 0 when the port never became writable in time or was closed under the call.
// The block goes out whole before any other write or exchange on the port.
int DeviceWriteData(const unsigned char* buffer, int length, int flag);

// One command and its reply, with nothing else written on the port in between: pending input is
// discarded, the command written, pauseMs waited, then the reply read within the read timeout.
// With a header, the reply is searched for in what arrives (stray bytes before it are skipped)
// and the result is replyLength or -1; without one, the bytes read as by DeviceReadData. -1 also
// when the command did not go out, or while output runs (the reader thread owns the input then).
// *received (optional) gets the count of every byte that arrived, raw (optional, replyLength
// bytes) the first of them as they came, for callers that judge a reply with a wrong header.
int DeviceExchange(const unsigned char* command, int commandLength, unsigned int pauseMs,
                   const unsigned char* header, int headerLength, unsigned char* reply,
                   int replyLength, int* received = nullptr, unsigned char* raw = nullptr);
// Before identifying a port: drops whatever is queued both ways, sends the stop command to a
// device that may still be playing for a host that died, and drops what it sent meanwhile.
void DeviceQuiesce();
// Output owns the port's input while streaming: exchanges are refused.
void DeviceSetStreaming(bool streaming);
// Blocks until bytes arrive (at most length are read), the port closes, cancelFd becomes readable
// or timeoutMs passes (-1: no limit). Returns the count, 0 when cancelled, kReadTimedOut, or -1
// when no port is open or it closed or hung up.
constexpr int kReadTimedOut = -2;
int DeviceReadAvailable(unsigned char* buffer, int length, int cancelFd, int timeoutMs);
void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs);
// Only stores the timeouts, without DeviceSetTimeoutSetting's waits on the port.
void DeviceStoreTimeouts(unsigned int readMs, unsigned int writeMs);
void DeviceCancelIO();
bool IsTargetDevice();

// Path of the claimed device ("" when none); a copy, safe against a concurrent close.
void GetDevicePath(char* buffer, unsigned long size);

#endif  // RHEO_DEVICE_DEVICE_H
