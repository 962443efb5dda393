// The claimed port's state and the guard that every transfer holds (internal to src/device).
#ifndef RHEO_DEVICE_PORT_STATE_H
#define RHEO_DEVICE_PORT_STATE_H

#include <pthread.h>

// All guarded by g_PortMutex. Constant-initialised, so they are valid for the whole life of the
// process whatever the order in which static objects are built and destroyed.
extern pthread_mutex_t g_PortMutex;
extern long g_hDevice;               // open port, -1 when none
extern char g_szDevicePath[512];     // claimed device's path; "" while probing or closed
extern char g_szLockFilePath[128];   // lock file held; "" when none
extern int g_nLockFile;              // its descriptor, -1 when none

// Registers a transfer on the open port for the guard's lifetime. While any guard is alive the
// port's descriptor stays open; a DeviceClose makes Wait() report the close at once.
class CPortTransfer {
 public:
  CPortTransfer();
  ~CPortTransfer();
  CPortTransfer(const CPortTransfer&) = delete;
  CPortTransfer& operator=(const CPortTransfer&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }

  enum class Readiness { Ready, TimedOut, Failed, Closing, Cancelled };
  // Waits up to timeoutMs (0 = test, -1 = no limit) until the port reports one of events (or a
  // hang-up/error), or until cancelFd (when not -1) becomes readable.
  Readiness Wait(short events, int timeoutMs, int cancelFd = -1);

 private:
  int m_fd = -1;
  int m_wakeFd = -1;
};

// The system write used for the port; tests replace it to observe the chunks handed to the system.
extern long (*g_pfnPortWrite)(int fd, const void* data, unsigned long length);

// Publishes a freshly opened descriptor as the port being probed; false when a port is open.
bool AttachPort(int fd);
// Marks the probed port as claimed under path with a new claim id, unless it was closed under
// the probe.
bool PublishClaim(const char* path);

#endif  // RHEO_DEVICE_PORT_STATE_H
