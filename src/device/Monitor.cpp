// The monitor thread and the notification table.
//
// A cycle notes the claim it is checking before it looks, and on absence closes only that claim
// (DeviceCloseClaim): if the connection thread has paused the monitor and claimed another port in
// the meantime, the late cycle cannot close it.
#include "device/Monitor.h"

#include <map>
#include <mutex>

#include "device/Device.h"
#include "platform/StaticOrder.h"
#include "platform/Thread.h"

// Polls for the claimed node on a background thread, reports its loss, and keeps a mutex-guarded
// table of handlers by code. An enabled pass runs the presence check, then either rests or closes
// the claim and calls the loss handler. The stop flag ends the loops, while the stop event cuts
// their sleeps short.
std::atomic<int> g_bStopMonitor{0};
bool (*g_pfnMonitorIsAlive)() = DeviceIsAlive;

namespace {
std::atomic<MonitorLossHandler> g_pfnMonitorLoss{nullptr};
}  // namespace

void SetMonitorLossHandler(MonitorLossHandler handler) { g_pfnMonitorLoss.store(handler); }

namespace {

constexpr unsigned int kIdlePollMs = 100;
constexpr unsigned int kPresentPauseMs = 1200;
constexpr unsigned int kRecheckPauseMs = 500;
constexpr int kRechecks = 3;
constexpr unsigned int kAfterLossPauseMs = 100;

std::mutex g_NotifyEventMutex;

}  // namespace

std::map<unsigned int, NotifyEventHandler> g_mapNotifyEvent RHEO_INIT_PRIMITIVES;
CAutoMonitor g_AutoMonitor RHEO_INIT_THREADS;

void CAutoMonitor::StartMonitor() {
  {
    std::lock_guard<std::mutex> lock(m_StartMutex);
    if (m_hThread == 0 && !g_bStopMonitor.load() &&
        CreateThread(&m_hThread, MonitorDeviceThread, this))
      SetThreadName(m_hThread, "rheo-monitor");
  }
  m_hMonitorEvent.SetEvent();
}

CAutoMonitor::~CAutoMonitor() {
  if (InForkedChild()) return;  // the thread is the parent's
  {
    std::lock_guard<std::mutex> lock(m_StartMutex);
    g_bStopMonitor.store(1);
  }
  m_hStopEvent.SetEvent();
  m_hMonitorEvent.SetEvent();
  JoinThread(m_hThread);
}

void CAutoMonitor::MonitorSleep(unsigned int milliseconds) {
  m_hStopEvent.WaitTimeout(milliseconds);
}

bool DoMonitorPresenceCheck() {
  bool present = g_pfnMonitorIsAlive();
  // A missing node takes four looks and three pauses, about 1.5 s, before it counts as lost, so a
  // brief gap does not close the port.
  for (int i = 0; i < kRechecks && !g_bStopMonitor.load(); ++i) {
    if (g_pfnMonitorIsAlive()) {
      present = true;
      break;
    }
    g_AutoMonitor.MonitorSleep(kRecheckPauseMs);
  }
  return present;
}

void* CAutoMonitor::MonitorDeviceThread(void* self) {
  auto* monitor = static_cast<CAutoMonitor*>(self);
  while (!g_bStopMonitor.load()) {
    if (!monitor->IsMonitored()) {
      monitor->MonitorSleep(kIdlePollMs);
      continue;
    }
    const uint64_t claim = DeviceClaimId();
    if (DoMonitorPresenceCheck()) {
      monitor->MonitorSleep(kPresentPauseMs);
      continue;
    }
    // A stop cuts the rechecks short, so absence is unproven here and the claim stays open.
    if (g_bStopMonitor.load()) break;
    DeviceCloseClaim(claim);
    if (const MonitorLossHandler onLoss = g_pfnMonitorLoss.load()) onLoss();
    monitor->MonitorSleep(kAfterLossPauseMs);
  }
  return nullptr;
}

void RegisterNotifyEvent(unsigned int code, NotifyEventHandler handler) {
  std::lock_guard<std::mutex> lock(g_NotifyEventMutex);
  g_mapNotifyEvent[code] = handler;
}

NotifyEventHandler FindNotifyEvent(unsigned int code) {
  std::lock_guard<std::mutex> lock(g_NotifyEventMutex);
  // find() is used because operator[] would insert a null entry for an unknown code.
  const auto found = g_mapNotifyEvent.find(code);
  return found == g_mapNotifyEvent.end() ? nullptr : found->second;
}
