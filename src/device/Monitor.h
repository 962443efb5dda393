// Device monitor: a thread from the first claim (its first StartMonitor) to library unload that,
// while enabled, checks about every 1.2 s that the claimed device node still exists; when it has
// gone the monitor closes that claim and wakes the connection thread. Also the table of
// device-notification handlers.
#ifndef RHEO_DEVICE_MONITOR_H
#define RHEO_DEVICE_MONITOR_H

#include <atomic>
#include <mutex>

#include "platform/Event.h"

class CAutoMonitor {
 public:
  CAutoMonitor() = default;
  ~CAutoMonitor();  // stops and joins the thread, if it was started
  CAutoMonitor(const CAutoMonitor&) = delete;
  CAutoMonitor& operator=(const CAutoMonitor&) = delete;

  // Enables monitoring, starting the thread the first time: a process that never claims a
  // device starts none.
  void StartMonitor();
  void PauseMonitor() { m_hMonitorEvent.ResetEvent(); }
  bool IsMonitored() { return m_hMonitorEvent.WaitTimeout(0) == 0; }
  void MonitorSleep(unsigned int milliseconds);  // ends early when the monitor is stopped

 private:
  static void* MonitorDeviceThread(void* self);

  std::mutex m_StartMutex;  // a leaf: StartMonitor and the unload only
  unsigned long m_hThread = 0;
  CManualResetEvent m_hMonitorEvent;  // set: monitoring enabled
  CManualResetEvent m_hStopEvent;     // set by the destructor
};

extern CAutoMonitor g_AutoMonitor;
extern std::atomic<int> g_bStopMonitor;

// The presence check of one monitor cycle: one look, then up to three more 500 ms apart until one
// finds the device. True when any look found it.
bool DoMonitorPresenceCheck();
// What a presence look calls; tests replace it to script the answers.
extern bool (*g_pfnMonitorIsAlive)();

// What a cycle calls after closing a lost claim. The connection code registers its own (it wakes
// the connection thread), so the monitor needs nothing above the device module; none: nothing is
// called.
using MonitorLossHandler = void (*)();
void SetMonitorLossHandler(MonitorLossHandler handler);

using NotifyEventHandler = void (*)(unsigned int, unsigned int, unsigned long);
// Stores handler under code, replacing an earlier one. The library itself registers none.
void RegisterNotifyEvent(unsigned int code, NotifyEventHandler handler);
NotifyEventHandler FindNotifyEvent(unsigned int code);  // null when none is stored

#endif  // RHEO_DEVICE_MONITOR_H
