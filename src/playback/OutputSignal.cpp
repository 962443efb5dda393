// The output-signal thread (the lead values of the samples being played, every 20 ms), the queue
// that carries them and the dispatcher thread that hands them to the host.
//
// The thread sleeps on the stop event until its next tick's deadline (monotonic, 20 ms apart; a
// tick missed while late is skipped, not made up): no timer thread wakes it. A tick's records
// are queued together and the dispatcher is woken once per tick, not once per record.
//
// The thread follows the device's clock through the same cursor as the packet builder, over
// sample indices of the buffers: a record the device plays in milliseconds (WT_TARNWELL) starts at
// the index of its start millisecond, so the values reported are those of the samples played.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/StaticOrder.h"
#include "platform/Thread.h"
#include "platform/MonotonicClock.h"
#include "playback/FramePreparation.h"
#include "playback/OutputThreads.h"
#include "playback/Player.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

CManualResetEvent g_hStopPlayEvent RHEO_INIT_PRIMITIVES(false);
std::atomic<int> g_bIsOutputting{0};

namespace {

constexpr unsigned int kOutputTickMs = 20;  // the count formula hands each tick 0.02 s of samples
constexpr int kTicksPerCycle = 50;

CSimpleCriticalSection g_OutputCriticalSection RHEO_INIT_PRIMITIVES;
CAutoResetEvent g_hOutputDataEvent RHEO_INIT_PRIMITIVES(false);
std::deque<OUTPUT_SIGNAL_DATA> g_vecOutputSignalData RHEO_INIT_PRIMITIVES;  // queue lock

std::atomic<OutputSignalCallback> g_OutputSignalCB{nullptr};
std::atomic<OutputDelayCallback> g_OutputDelayCB{nullptr};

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

}  // namespace

void ClearQueue() {
  CAutoCriticalSection lock(g_OutputCriticalSection);
  // An output's final record is kept: the stop joins the output-signal thread right after it
  // queued that record, and the host's records of an output end with it.
  std::erase_if(g_vecOutputSignalData, [](const OUTPUT_SIGNAL_DATA& record) { return !record.IsLast; });
}

OutputDelayCallback CurrentDelayCallback() { return g_OutputDelayCB.load(); }

void StoreOutputCallbacks(OutputSignalCallback signalCallback, OutputDelayCallback delayCallback) {
  g_OutputSignalCB.store(signalCallback);
  g_OutputDelayCB.store(delayCallback);
}

namespace {

OUTPUT_SIGNAL_DATA MakeRecord(double outputTime, double recordTime, const double* values, bool last) {
  OUTPUT_SIGNAL_DATA record;
  record.OutputTime = outputTime;
  record.RecordTime = recordTime;
  memcpy(record.Value, values, sizeof record.Value);
  record.IsLast = last;
  return record;
}

// Without a host callback nothing would take the records: the dispatcher is left asleep.
void AppendOutputSignalBatch(std::vector<OUTPUT_SIGNAL_DATA>& batch) {
  if (batch.empty() || g_OutputSignalCB.load() == nullptr) {
    batch.clear();
    return;
  }
  {
    CAutoCriticalSection lock(g_OutputCriticalSection);
    g_vecOutputSignalData.insert(g_vecOutputSignalData.end(), batch.begin(), batch.end());
  }
  batch.clear();
  g_hOutputDataEvent.SetEvent();
}

}  // namespace

void AppendOutputSignalData(double outputTime, double recordTime, const double* values, bool last) {
  std::vector<OUTPUT_SIGNAL_DATA> batch{MakeRecord(outputTime, recordTime, values, last)};
  AppendOutputSignalBatch(batch);
}

void* OutputSignalThread(void*) {
  const bool generated = ModeOf(g_WaveformType).generated;
  const uint64_t count = g_nSampleCount;
  const uint64_t start = SampleIndexOfPosition(static_cast<uint64_t>(g_nStartPosition));
  uint64_t pos = start;
  bool atEnd = false;  // the last sample's values are out; the next record is the final one
  uint64_t produced = 0;
  int tick = 0;
  double values[kLeadValues];
  std::vector<OUTPUT_SIGNAL_DATA> batch;  // this tick's records
  batch.reserve(static_cast<size_t>(0.02 * g_nSampleRate) + 2);

  constexpr int64_t kTickNs = int64_t{kOutputTickMs} * 1000000;
  int64_t nextTick = MonotonicNowNs() + kTickNs;
  g_bIsOutputting.store(1);
  bool ended = false;
  while (!ended) {
    int64_t now = MonotonicNowNs();
    bool stopped = false;
    while (now < nextTick && !stopped) {
      stopped = g_hStopPlayEvent.WaitTimeout(static_cast<unsigned int>(RemainingMs(nextTick))) == 0;
      now = MonotonicNowNs();
    }
    if (!stopped) stopped = g_hStopPlayEvent.WaitTimeout(0) == 0;  // the stop takes precedence
    while (nextTick <= now) nextTick += kTickNs;
    if (stopped) {
      const double rate = g_nSampleRate;
      double recordTime = pos == 0 ? 0.0 : pos / rate;
      if (atEnd) {
        for (double& v : values) v = 0.0;
        recordTime = count / rate;
      } else {
        PrepareSignalData(static_cast<long long>(pos), values);
      }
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
      if (atEnd) {
        const double zeros[kLeadValues] = {};
        g_bIsOutputting.store(0);
        batch.push_back(MakeRecord(produced / rate, count / rate, zeros, true));
        ended = true;
        break;
      }
      PrepareSignalData(static_cast<long long>(pos), values);
      batch.push_back(MakeRecord(produced / rate, pos / rate, values, false));
      ++produced;
      if (generated) ++pos;
      else atEnd = AdvanceCursor(pos, count, start, g_bPlayLoop.load() != 0);
    }
    AppendOutputSignalBatch(batch);
  }
  g_hStopPlayEvent.SetEvent();  // ends the play thread at the device's next request
  return nullptr;
}
