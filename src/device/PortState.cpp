// Port state, transfer registration and the close that waits for transfers in flight.
#include "device/PortState.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "device/Device.h"
#include "platform/Thread.h"

pthread_mutex_t g_PortMutex = PTHREAD_MUTEX_INITIALIZER;
long g_hDevice = -1;
char g_szDevicePath[512] = "";
char g_szLockFilePath[128] = "";
int g_nLockFile = -1;

namespace {

pthread_cond_t g_PortIdle = PTHREAD_COND_INITIALIZER;  // signalled when g_nTransfers drops to 0
                                                       // or a close has finished
int g_hWakeFd = -1;       // eventfd of the open port; made readable by DeviceClose
uint64_t g_nClaimCount = 0;    // claims made so far; each claim's id is its number
uint64_t g_nCurrentClaim = 0;  // id of the claim the open port carries; 0 while probing or closed
uint64_t g_nReadyClaim = 0;    // the claim whose connection steps have all run; 0 when none
int g_nTransfers = 0;     // transfers in flight on the open port
bool g_bClosing = false;  // a DeviceClose is waiting for the transfers to leave

}  // namespace

CPortTransfer::CPortTransfer() {
  pthread_mutex_lock(&g_PortMutex);
  if (g_hDevice >= 0 && !g_bClosing) {
    m_fd = static_cast<int>(g_hDevice);
    m_wakeFd = g_hWakeFd;
    ++g_nTransfers;
  }
  pthread_mutex_unlock(&g_PortMutex);
}

CPortTransfer::~CPortTransfer() {
  if (m_fd < 0) return;
  pthread_mutex_lock(&g_PortMutex);
  if (--g_nTransfers == 0) pthread_cond_broadcast(&g_PortIdle);
  pthread_mutex_unlock(&g_PortMutex);
}

CPortTransfer::Readiness CPortTransfer::Wait(short events, int timeoutMs, int cancelFd) {
  pollfd fds[3] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
  const int rc = poll(fds, cancelFd >= 0 ? 3 : 2, timeoutMs);
  if (rc < 0) return Readiness::Failed;  // an interruption counts as a failed wait
  if (fds[1].revents != 0) return Readiness::Closing;
  if (cancelFd >= 0 && fds[2].revents != 0) return Readiness::Cancelled;
  if (rc == 0) return Readiness::TimedOut;
  return Readiness::Ready;
}

bool AttachPort(int fd) {
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return false;
  pthread_mutex_lock(&g_PortMutex);
  while (g_bClosing) pthread_cond_wait(&g_PortIdle, &g_PortMutex);
  const bool attached = g_hDevice < 0;
  if (attached) {
    g_hDevice = fd;
    g_hWakeFd = wakeFd;
  }
  pthread_mutex_unlock(&g_PortMutex);
  if (!attached) close(wakeFd);
  return attached;
}

bool DeviceIsConnected() {
  pthread_mutex_lock(&g_PortMutex);
  const bool open = g_hDevice >= 0;
  pthread_mutex_unlock(&g_PortMutex);
  return open;
}

bool PublishClaim(const char* path) {
  pthread_mutex_lock(&g_PortMutex);
  const bool open = g_hDevice >= 0 && !g_bClosing;
  if (open) {
    snprintf(g_szDevicePath, sizeof g_szDevicePath, "%s", path);
    g_nCurrentClaim = ++g_nClaimCount;
  }
  pthread_mutex_unlock(&g_PortMutex);
  return open;
}

uint64_t DeviceClaimId() {
  pthread_mutex_lock(&g_PortMutex);
  const uint64_t claim = g_nCurrentClaim;
  pthread_mutex_unlock(&g_PortMutex);
  return claim;
}

void DeviceMarkReady(uint64_t claim) {
  pthread_mutex_lock(&g_PortMutex);
  if (claim != 0 && claim == g_nCurrentClaim) g_nReadyClaim = claim;
  pthread_mutex_unlock(&g_PortMutex);
}

bool DeviceIsReady() {
  pthread_mutex_lock(&g_PortMutex);
  const bool ready = g_nCurrentClaim != 0 && g_nReadyClaim == g_nCurrentClaim && !g_bClosing;
  pthread_mutex_unlock(&g_PortMutex);
  return ready;
}

namespace {

// Closes the port when claim is 0 (any state) or equals the claim the port carries.
void ClosePort(uint64_t claim) {
  pthread_mutex_lock(&g_PortMutex);
  if (g_bClosing) {
    // Another thread is closing this port; return once it is done, as if we had closed it.
    while (g_bClosing) pthread_cond_wait(&g_PortIdle, &g_PortMutex);
    pthread_mutex_unlock(&g_PortMutex);
    return;
  }
  if (g_hDevice < 0 || (claim != 0 && claim != g_nCurrentClaim)) {
    pthread_mutex_unlock(&g_PortMutex);
    return;
  }
  g_bClosing = true;
  const uint64_t one = 1;
  ssize_t woken = write(g_hWakeFd, &one, sizeof one);
  (void)woken;  // cannot fail: the counter is far from overflow
  while (g_nTransfers > 0) pthread_cond_wait(&g_PortIdle, &g_PortMutex);

  UnlockDevice();
  g_szDevicePath[0] = '\0';
  g_nCurrentClaim = 0;
  g_nReadyClaim = 0;
  CloseHandle(g_hDevice);
  g_hDevice = -1;
  close(g_hWakeFd);
  g_hWakeFd = -1;
  g_bClosing = false;
  pthread_cond_broadcast(&g_PortIdle);
  pthread_mutex_unlock(&g_PortMutex);
}

}  // namespace

void DeviceClose() { ClosePort(0); }

void DeviceCloseClaim(uint64_t claim) {
  if (claim != 0) ClosePort(claim);
}
