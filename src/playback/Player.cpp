// The output threads, output control and the dispatcher.
#include "playback/Player.h"

#include <signal.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>

#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "platform/Event.h"
#include "platform/MonotonicClock.h"
#include "platform/StaticOrder.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "playback/FramePreparation.h"
#include "playback/Packet.h"
#include "playback/WaveformState.h"

namespace {

constexpr unsigned int kOutputTickMs = 20;  // the count formula hands each tick 0.02 s of samples
constexpr int kTicksPerCycle = 50;
constexpr unsigned int kStartSettleMs = 100;
constexpr unsigned int kReaderIdleMs = 10;
constexpr unsigned int kStopPollMs = 50;
constexpr int kReadChunk = 32;

CSimpleCriticalSection g_OutputCriticalSection RHEO_INIT_PRIMITIVES;
CManualResetEvent g_hStopPlayEvent RHEO_INIT_PRIMITIVES(false);
CManualResetEvent g_hStopReceiveEvent RHEO_INIT_PRIMITIVES(false);
CAutoResetEvent g_hSendEvent RHEO_INIT_PRIMITIVES(false);
CAutoResetEvent g_hOutputDataEvent RHEO_INIT_PRIMITIVES(false);
std::deque<OUTPUT_SIGNAL_DATA> g_vecOutputSignalData RHEO_INIT_PRIMITIVES;  // queue lock

// Thread handles of the current output; written under g_CriticalSection.
unsigned long g_hPlayThread = 0;
unsigned long g_hReceiveThread = 0;
unsigned long g_hOutputThread = 0;
std::atomic<bool> g_bPlayThreadRunning{false};  // data requests wake only a live play thread
std::atomic<bool> g_bStopRequestedByHost{false};  // the stop event came from StopOutput

std::atomic<OutputSignalCallback> g_OutputSignalCB{nullptr};
std::atomic<OutputDelayCallback> g_OutputDelayCB{nullptr};
std::atomic<int> g_bIsOutputting{0};

void ClearQueue() {
  CAutoCriticalSection lock(g_OutputCriticalSection);
  g_vecOutputSignalData.clear();
}

bool StopRequested() { return g_hStopPlayEvent.WaitTimeout(0) == 0; }

constexpr int64_t kNoDeadline = INT64_MAX;

// Waits in short slices until the event is set (true), the deadline passes or the device goes
// away (false).
bool WaitWhileConnected(CEvent& event, int64_t deadlineNs) {
  while (MonotonicNowNs() < deadlineNs) {
    if (event.WaitTimeout(kStopPollMs) == 0) return true;
    if (!DeviceIsConnected()) return false;
  }
  return event.WaitTimeout(0) == 0;
}

void* PlayRawDataThread(void*) {
  enum class Phase { Playing, Draining, Stopping };
  Phase phase = Phase::Playing;
  unsigned char sequence = 0;
  int playing = 1;
  DeviceSetTimeoutSetting(0, 2000);
  CEvent* events[] = {&g_hSendEvent, &g_hStopPlayEvent};  // a request takes precedence
  for (;;) {
    if (phase == Phase::Playing) {
      if (WaitForMultipleObjects(2, events, 0, INFINITE_WAIT) == 0) {
        if (SendPacket(sequence, playing) == 0) break;  // nothing went out: the output ends
        if (!playing) phase = Phase::Draining;
        else if (StopRequested()) phase = Phase::Stopping;
      } else {
        phase = Phase::Stopping;
      }
    } else if (phase == Phase::Draining) {
      // All data is on its way. The device still plays what it holds: wait until the
      // output-signal thread, which follows the device's clock, reaches the end of the record,
      // and one packet's time more, before the stop command ends the device's output.
      if (!WaitWhileConnected(g_hStopPlayEvent, kNoDeadline)) break;
      const int64_t margin = MonotonicDeadlineNs(PacketDurationMs());
      while (!g_bStopRequestedByHost.load() && DeviceIsConnected() && MonotonicNowNs() < margin)
        SleepEx(kStopPollMs);
      phase = Phase::Stopping;
    } else {
      // The device's next request gets the stop command instead of a packet. A device that no
      // longer asks is given one packet's time plus the write timeout.
      WaitWhileConnected(g_hSendEvent, MonotonicDeadlineNs(StopAnswerTimeoutMs()));
      if (DeviceIsConnected()) NotifyToStopOutputing();
      break;
    }
  }
  g_bPlayThreadRunning.store(false);
  g_hStopReceiveEvent.SetEvent();
  SleepEx(10);
  DeviceCancelIO();
  DeviceSetTimeoutSetting(1000, 2000);
  NotifyToStopOutputing();
  return nullptr;
}

void* ReadNotifyThread(void*) {
  unsigned char buffer[kReadChunk];
  while (g_hStopReceiveEvent.WaitTimeout(0) != 0) {
    const int got = DeviceReadData(buffer, kReadChunk);
    if (got <= 0) {
      SleepEx(kReaderIdleMs);
      continue;
    }
    const unsigned char* cursor = buffer;
    const unsigned char* end = buffer + got;
    while (cursor < end) cursor = ResponseHandling(cursor, static_cast<int>(end - cursor));
  }
  return nullptr;
}

void* OutputSignalThread(void*) {
  const bool generated = IsGeneratedWaveform(g_WaveformType);
  const uint64_t count = g_nSampleCount;
  uint64_t pos = static_cast<uint64_t>(g_nStartPosition);
  uint64_t produced = 0;
  int tick = 0;
  double values[kLeadValues];

  g_hSigUsr2Event.ResetEvent();
  unsigned int signo = SIGUSR2;
  void* timer = CreateNewTimer(kOutputTickMs, signo);
  g_bIsOutputting.store(1);
  CEvent* events[] = {&g_hStopPlayEvent, &g_hSigUsr2Event};  // the stop takes precedence
  bool ended = false;
  while (!ended) {
    if (WaitForMultipleObjects(2, events, 0, INFINITE_WAIT) == 0) {
      const double rate = g_nSampleRate;
      PrepareSignalData(static_cast<long long>(pos), values);
      double recordTime = pos / rate;
      if (pos == 0) recordTime = 0.0;
      else if (!generated && count > 0 && pos % count == 0) recordTime = count / rate;
      g_bIsOutputting.store(0);
      AppendOutputSignalData(produced / rate, recordTime, values, true);
      break;
    }
    const double rate = g_nSampleRate;
    const double step = 0.02 * rate;
    const long long records =
        static_cast<long long>(step * tick) - static_cast<long long>(step * (tick - 1));
    tick = tick % kTicksPerCycle + 1;
    for (long long r = 0; r < records; ++r) {
      uint64_t next = pos + 1;
      uint64_t index = pos;
      if (!generated) {
        index = count > 0 ? pos % count : 0;
        if (pos != 0 && index == 0) {  // the record's end
          if (!g_bPlayLoop.load()) {
            const double zeros[kLeadValues] = {};
            g_bIsOutputting.store(0);
            AppendOutputSignalData(produced / rate, count / rate, zeros, true);
            ended = true;
            break;
          }
          pos = static_cast<uint64_t>(g_nStartPosition);
          index = count > 0 ? pos % count : 0;
          next = pos + 1;
        }
      }
      PrepareSignalData(static_cast<long long>(pos), values);
      AppendOutputSignalData(produced / rate, index / rate, values, false);
      pos = next;
      ++produced;
    }
  }
  DeleteTimer(signo, timer);
  g_hStopPlayEvent.SetEvent();  // ends the play thread at the device's next request
  return nullptr;
}

// The dispatcher: hands queued records to the host, with no library lock held.
class CAutoFreeRescource {
 public:
  CAutoFreeRescource() {
    if (CreateThread(&m_hThread, DoOutputThread, this)) SetThreadName(m_hThread, "rheo-dispatch");
  }
  ~CAutoFreeRescource() {
    StopOutputOnClosing();
    m_bStop.store(true);
    g_hOutputDataEvent.SetEvent();
    JoinThread(m_hThread);
    CAutoCriticalSection lock(g_CriticalSection);
    FreeECGDataBuffer();
  }
  CAutoFreeRescource(const CAutoFreeRescource&) = delete;
  CAutoFreeRescource& operator=(const CAutoFreeRescource&) = delete;

 private:
  static void* DoOutputThread(void* self) {
    auto* owner = static_cast<CAutoFreeRescource*>(self);
    while (!owner->m_bStop.load()) {
      g_hOutputDataEvent.Wait();
      for (;;) {
        OUTPUT_SIGNAL_DATA record;
        {
          CAutoCriticalSection lock(g_OutputCriticalSection);
          if (g_vecOutputSignalData.empty()) break;
          record = g_vecOutputSignalData.front();
          g_vecOutputSignalData.pop_front();
        }
        const OutputSignalCallback callback = g_OutputSignalCB.load();
        if (callback != nullptr)
          callback(record.OutputTime, record.RecordTime, record.Value, record.IsLast);
      }
    }
    return nullptr;
  }

  unsigned long m_hThread = 0;
  std::atomic<bool> m_bStop{false};
};

CAutoFreeRescource g_AutoFreeResource RHEO_INIT_THREADS;

bool RunPlayThread() {
  // Reads must not wait from the reader thread's first read on: a read still on the initial
  // one-second timeout would hold the device's first data request back for that long.
  DeviceSetTimeoutSetting(0, 2000);
  ClearQueue();
  g_nSampleCurrent = static_cast<uint64_t>(g_nStartPosition);
  g_hStopPlayEvent.ResetEvent();
  g_hStopReceiveEvent.ResetEvent();
  g_hSendEvent.ResetEvent();
  g_bStopRequestedByHost.store(false);
  g_bPlayThreadRunning.store(true);
  const bool started = CreateThread(&g_hReceiveThread, ReadNotifyThread, nullptr) &&
                       CreateThread(&g_hPlayThread, PlayRawDataThread, nullptr) &&
                       CreateThread(&g_hOutputThread, OutputSignalThread, nullptr);
  SetThreadName(g_hReceiveThread, "rheo-reader");
  SetThreadName(g_hPlayThread, "rheo-play");
  SetThreadName(g_hOutputThread, "rheo-signal");
  if (!started) {
    // Without all three the output cannot run: end those that started.
    if (g_hPlayThread == 0) g_hStopReceiveEvent.SetEvent();
    StopOutput();
    return false;
  }
  g_hSendEvent.SetEvent();  // the first packet goes out without a request
  return true;
}

}  // namespace

unsigned int PacketDurationMs() {
  const int rate = g_WaveformType == WT_TARNWELL ? 1000 : g_nSampleRate;
  return rate > 0 ? static_cast<unsigned int>(1000.0 * SamplesPerPacket() / rate) : 1000;
}

unsigned int StopAnswerTimeoutMs() { return PacketDurationMs() + g_nDeviceWriteTimeout.load(); }

const unsigned char* ResponseHandling(const unsigned char* data, int length) {
  const unsigned char* end = data + length;
  switch (data[0]) {
    case 'N':
      if (g_bPlayThreadRunning.load()) g_hSendEvent.SetEvent();
      return length >= 2 ? data + 2 : end;
    case 'X': {
      if (length < 3) return end;
      const int delay = (data[1] * 100 + data[2]) * 5;
      const OutputDelayCallback callback = g_OutputDelayCB.load();
      if (callback != nullptr && delay != 0) callback(delay);
      return data + 3;
    }
    case 'S':
      return length >= 15 ? data + 15 : end;
    default:
      return end;
  }
}

void StoreOutputCallbacks(OutputSignalCallback signalCallback, OutputDelayCallback delayCallback) {
  g_OutputSignalCB.store(signalCallback);
  g_OutputDelayCB.store(delayCallback);
}

void AppendOutputSignalData(double outputTime, double recordTime, const double* values, bool last) {
  OUTPUT_SIGNAL_DATA record;
  record.OutputTime = outputTime;
  record.RecordTime = recordTime;
  memcpy(record.Value, values, sizeof record.Value);
  record.IsLast = last;
  {
    CAutoCriticalSection lock(g_OutputCriticalSection);
    g_vecOutputSignalData.push_back(record);
  }
  g_hOutputDataEvent.SetEvent();
}

void StopOutput() {
  g_bStopRequestedByHost.store(true);
  g_hStopPlayEvent.SetEvent();
  for (unsigned long* thread : {&g_hPlayThread, &g_hReceiveThread, &g_hOutputThread}) {
    JoinThread(*thread);
    *thread = 0;
  }
  g_bPlayThreadRunning.store(false);
  g_bIsOutputting.store(0);
  ClearQueue();
}

void StopOutputOnClosing() {
  CAutoCriticalSection lock(g_CriticalSection);
  StopOutput();
}

bool IsOutputting() { return g_bIsOutputting.load() != 0; }

void SetOutputLoop(bool loop) {
  CAutoCriticalSection lock(g_CriticalSection);
  g_bPlayLoop.store(loop ? 1 : 0);
}

bool OutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                    OutputDelayCallback delayCallback) {
  StopOutput();
  if (!ValidateECGData() || !DeviceIsConnected()) return false;
  unsigned char command[4];
  BuildStartCommand(command);
  if (DeviceWriteData(command, 4, 1) != 4) return false;
  StoreOutputCallbacks(signalCallback, delayCallback);
  g_nStartPosition =
      g_WaveformType == WT_TARNWELL ? startSecond * 1000 : startSecond * g_nSampleRate;
  if (!RunPlayThread()) return false;
  SleepEx(kStartSettleMs);
  return true;
}
