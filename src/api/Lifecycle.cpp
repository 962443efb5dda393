// Library lifecycle: RHEOInit, RHEOConnect, RHEOFree, RHEOGetVersion and the connection thread.
//
// Threads: host threads call the exports; the connection thread (started by RHEOInit/RHEOConnect,
// ended and joined by RHEOFree) searches, runs the connection steps and calls the host back with
// no library lock held. It never takes the API lock, so exports run while it connects.
//
// RHEOFree runs its steps under the API lock but joins after releasing it: a connection callback
// already running may call an export and would otherwise wait for the lock while RHEOFree waits for
// its thread. While that join is pending (g_hJoiningConnectThread) a new RHEOInit waits for it, so
// an old thread never sees the stop flag cleared and two connection threads never run.
#include <rheo/rheo.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "api/ApiLock.h"
#include "api/ConnectionSteps.h"
#include "api/Validation.h"
#include "device/ConnectRefusal.h"
#include "device/Device.h"
#include "platform/Event.h"
#include "platform/StaticOrder.h"
#include "platform/Thread.h"

CSimpleCriticalSection g_APICriticalSection RHEO_INIT_PRIMITIVES;
std::atomic<int> g_nApiCallsWaiting{0};

void LetWaitingCallsIn() {
  for (int turn = 0; turn < 10000 && g_nApiCallsWaiting.load() > 0; ++turn)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

namespace {

constexpr unsigned int kDeviceChangeCode = 537;
constexpr unsigned int kSearchRetryPauseMs = 10;

// Built before and destroyed after the device monitor, which sets the reconnect event.
CAutoResetEvent g_hReconnectEvent RHEO_INIT_PRIMITIVES(false);
CAutoResetEvent g_hConnectedEvent RHEO_INIT_PRIMITIVES(false);
CAutoResetEvent g_hConnectThreadJoined RHEO_INIT_PRIMITIVES(false);  // a pending join finished

unsigned long g_hConnectDeviceThread = 0;   // guarded by the API lock
unsigned long g_hJoiningConnectThread = 0;  // guarded by the API lock
std::atomic<int> g_bStopConnectDeviceThread{0};
std::atomic<ConnectionCallback> g_Callback{nullptr};
std::atomic<int> g_nPortNumber{-1};

// The connection thread's last failed search or claim, for RHEOConnect's caller. The mutex is a
// leaf: nothing else is taken while it is held.
std::mutex g_LastSearchMutex;
ConnectRefusal g_LastSearchRefusal = ConnectRefusal::None;  // guarded by g_LastSearchMutex
std::string g_strLastSearchRefusal;                          // guarded by g_LastSearchMutex

void NoteSearchRefusal() {
  std::lock_guard<std::mutex> lock(g_LastSearchMutex);
  g_LastSearchRefusal = LastConnectRefusal();
  g_strLastSearchRefusal = LastRefusalText();
}

void ForgetSearchRefusal() {
  std::lock_guard<std::mutex> lock(g_LastSearchMutex);
  g_LastSearchRefusal = ConnectRefusal::None;
  g_strLastSearchRefusal.clear();
}

void NotifyListener(bool connected) {
  const ConnectionCallback callback = g_Callback.load();
  if (callback != nullptr) callback(connected);
}

void ConnectedHandler(bool connected) {
  if (connected) g_hConnectedEvent.SetEvent();
}

void* ConnectDeviceThread(void*) {
  while (!g_bStopConnectDeviceThread.load()) {
    if (!DeviceConnect(g_nPortNumber.load(), 1)) {
      NoteSearchRefusal();
      SleepEx(kSearchRetryPauseMs);
      continue;
    }
    const uint64_t claim = DeviceClaimId();
    bool answered = false;
    ReadDeviceHWInfo(&answered);
    if (!answered) {
      // Neither the block nor the model information came whole in time: no identity to serve
      // it by. The port is given up and the search goes on.
      SetConnectRefusal(ConnectRefusal::NoIdentity,
                        "the device answered, but neither its hardware block nor its model "
                        "information arrived whole");
      NoteSearchRefusal();
      DeviceClose();
      SleepEx(kSearchRetryPauseMs);
      continue;
    }
    LoadDACFile();  // a device without calibration is still served
    DeviceMarkReady(claim);  // from here the host may send; its callback may already do so
    NotifyListener(true);
    g_AutoMonitor.StartMonitor();

    while (!g_bStopConnectDeviceThread.load()) {
      g_hReconnectEvent.Wait();
      if (DeviceIsAlive()) continue;
      DeviceClose();
      break;
    }

    DeviceClose();
    StopOutputOnClosing();
    g_AutoMonitor.PauseMonitor();
    NotifyListener(false);
  }
  return nullptr;
}

// Called with the API lock held; may release and retake it while an earlier RHEOFree finishes
// joining the previous connection thread.
bool DoInit(ConnectionCallback callback) {
  while (g_hJoiningConnectThread != 0) {
    if (IsCurrentThread(g_hJoiningConnectThread)) return false;  // from the ending thread itself
    g_APICriticalSection.Unlock();
    g_hConnectThreadJoined.WaitTimeout(20);
    g_APICriticalSection.Lock();
  }
  g_hReconnectEvent.ResetEvent();
  SetMonitorLossHandler(ReconnectDevice);  // a loss the monitor finds wakes the connection thread
  g_bStopConnectDeviceThread.store(0);
  g_Callback.store(callback);
  if (g_hConnectDeviceThread != 0) return true;
  unsigned long thread = 0;
  if (!CreateThread(&thread, ConnectDeviceThread, nullptr)) return false;
  SetThreadName(thread, "rheo-connect");
  g_hConnectDeviceThread = thread;
  return true;
}

// Ends a connection thread still running when the library is unloaded without RHEOFree. An
// ordinary static: it runs before the monitor and the events above are destroyed.
struct CConnectionThreadOwner {
  ~CConnectionThreadOwner() {
    if (!InForkedChild()) RHEOFree();  // in a forked child: the parent's thread and device
  }
} g_ConnectionThreadOwner;

}  // namespace

void ReconnectDevice() { g_hReconnectEvent.SetEvent(); }

// Device-change notification entry; the library itself never calls it.
void WinEventCb(unsigned int code, unsigned int, unsigned long) {
  if (code == kDeviceChangeCode) g_hReconnectEvent.SetEvent();
}

extern "C" {

RHEO_API bool RHEOInit(ConnectionCallback callback) {
  g_nPortNumber.store(-1);
  CApiCall lock;
  return DoInit(callback);
}

RHEO_API bool RHEOConnect(int port, unsigned int timeoutMs) {
  {
    // A connection that stands is kept as it is: its port, callback and output are untouched.
    CApiCall lock;
    if (g_hConnectDeviceThread != 0 && g_hJoiningConnectThread == 0 && DeviceIsReady())
      return true;
  }
  g_nPortNumber.store(port);
  g_hConnectedEvent.ResetEvent();
  ForgetSearchRefusal();
  {
    CApiCall lock;
    if (!DoInit(ConnectedHandler)) return false;
  }
  if (g_hConnectedEvent.WaitTimeout(timeoutMs) == 0) return true;
  RHEOFree();
  // After RHEOFree, which starts the thread's refusal afresh like every export.
  std::string text = "no device connected within " + std::to_string(timeoutMs) + " ms";
  {
    std::lock_guard<std::mutex> lock(g_LastSearchMutex);
    if (!g_strLastSearchRefusal.empty()) text += ": " + g_strLastSearchRefusal;
  }
  SetConnectRefusal(ConnectRefusal::TimedOut, text);
  return false;
}

RHEO_API void RHEOFree(void) {
  unsigned long thread = 0;
  {
    CApiCall lock;
    if (g_hConnectDeviceThread == 0) return;
    StopOutputOnClosing();
    APClose();
    g_bStopConnectDeviceThread.store(1);
    g_Callback.store(nullptr);
    ReconnectDevice();
    thread = g_hConnectDeviceThread;
    g_hConnectDeviceThread = 0;
    g_hJoiningConnectThread = thread;
  }
  if (IsCurrentThread(thread))
    DetachThread(thread);  // called from the connection callback: the thread ends by itself
  else
    JoinThread(thread);
  {
    CApiCall lock;
    g_hJoiningConnectThread = 0;
  }
  g_hConnectThreadJoined.SetEvent();
}

RHEO_API unsigned int RHEOGetVersion(void) { return ConvertVersion("1.0.5.4"); }

}  // extern "C"
