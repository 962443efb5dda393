// The output-signal thread (the lead values of the samples being played, 20 ms of samples per
// tick), the queue that carries them and the dispatcher thread that hands them to the host.
//
// The thread sleeps on the stop event until a batch of ticks is due (monotonic deadlines), hands
// over every tick that fell due meanwhile and wakes the dispatcher once per batch: no timer thread
// wakes it, and neither thread wakes per tick or per record. Without a host callback it wakes only
// for the record's end.
//
// The thread follows the device's clock through the same cursor as the packet builder, over
// sample indices of the buffers: a record the device plays in milliseconds (WT_TARNWELL) starts at
// the index of its start millisecond, so the values reported are those of the samples played.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/StaticOrder.h"
#include "platform/Thread.h"
#include "platform/MonotonicClock.h"
#include "playback/FramePreparation.h"
#include "playback/OutputThreads.h"
#include "playback/Player.h"
#include "playback/SampleStream.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

CManualResetEvent g_hStopPlayEvent RHEO_INIT_PRIMITIVES(false);
std::atomic<int> g_bIsOutputting{0};
std::atomic<uint64_t> g_nDataSlotsWritten{0};

namespace {

constexpr unsigned int kOutputTickMs = 20;  // the count formula hands each tick 0.02 s of samples
constexpr int kTicksPerCycle = 50;
// The thread wakes once per batch of this many ticks (100 ms): the host sees every value, in
// order, at most one batch late, and the thread and the dispatcher wake 10 times a second.
constexpr int kTicksPerBatch = 5;

CSimpleCriticalSection g_OutputCriticalSection RHEO_INIT_PRIMITIVES;
CAutoResetEvent g_hOutputDataEvent RHEO_INIT_PRIMITIVES(false);
std::deque<OUTPUT_SIGNAL_DATA> g_vecOutputSignalData RHEO_INIT_PRIMITIVES;  // queue lock

std::atomic<OutputSignalCallback> g_OutputSignalCB{nullptr};
std::atomic<OutputDelayCallback> g_OutputDelayCB{nullptr};

// How long the unload waits for a host callback the dispatcher is in before leaving it behind.
constexpr auto kHostCallbackWait = std::chrono::seconds(2);

// The dispatcher: hands queued records to the host, with no library lock held. Its thread starts
// with the first output that has a host callback (nothing is queued without one), so a process
// that never plays, a record tool, starts no thread.
class CAutoFreeRescource {
 public:
  CAutoFreeRescource() = default;
  void Start() {
    std::lock_guard<std::mutex> lock(m_StartMutex);
    if (m_hThread != 0 || m_bStop.load()) return;
    if (CreateThread(&m_hThread, DoOutputThread, this)) SetThreadName(m_hThread, "rheo-dispatch");
  }
  // A host callback that never returns (one blocked for good, or one of an interpreter that has
  // finalised) would hold the process's exit for ever in the join: after a bounded wait the
  // thread is detached and left in the host's code, which the ending process takes with it.
  ~CAutoFreeRescource() {
    if (InForkedChild()) return;  // the threads and the output are the parent's
    StopOutputOnClosing();
    {
      std::lock_guard<std::mutex> lock(m_StartMutex);
      m_bStop.store(true);
    }
    g_hOutputDataEvent.SetEvent();
    const auto giveUp = std::chrono::steady_clock::now() + kHostCallbackWait;
    while (!m_bEnded.load() && m_bInHostCallback.load() &&
           std::chrono::steady_clock::now() < giveUp)
      SleepEx(10);
    if (!m_bEnded.load() && m_bInHostCallback.load()) DetachThread(m_hThread);
    else JoinThread(m_hThread);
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
        if (callback != nullptr) {
          owner->m_bInHostCallback.store(true);
          callback(record.OutputTime, record.RecordTime, record.Value, record.IsLast);
          owner->m_bInHostCallback.store(false);
        }
      }
    }
    owner->m_bEnded.store(true);
    return nullptr;
  }

  std::mutex m_StartMutex;  // a leaf: Start and the unload only
  unsigned long m_hThread = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bInHostCallback{false};
  std::atomic<bool> m_bEnded{false};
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
  if (signalCallback != nullptr) g_AutoFreeResource.Start();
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

namespace {

constexpr int64_t kTickNs = int64_t{kOutputTickMs} * 1000000;
// Without a host callback the thread only has to notice the record's end: it looks for it at most
// this many ticks (a minute) ahead and sleeps until then, or until the end if sooner.
constexpr int kLongestIdleTicks = 3000;

// Records of one tick by the count formula: the first tick has the truncated step, every cycle of
// kTicksPerCycle ticks exactly the rate.
long long TickRecords(double step, int tick) {
  return static_cast<long long>(step * tick) - static_cast<long long>(step * (tick - 1));
}
int NextTick(int tick) { return tick % kTicksPerCycle + 1; }

// How many of the coming ticks, at most limit, until the one that hands over the final record of
// a record played without looping: `remaining` records come before it.
int TicksUntilFinal(uint64_t remaining, double step, int tick, int limit) {
  uint64_t handed = 0;
  for (int n = 1; n <= limit; ++n) {
    handed += static_cast<uint64_t>(TickRecords(step, tick));
    if (handed > remaining) return n;
    tick = NextTick(tick);
  }
  return limit;
}

}  // namespace

void* OutputSignalThread(void*) {
  const CSampleStream::Role role = CSampleStream::Role::Signal;
  CSampleCursor cursor(OutputStream(), &role);
  const bool generated = ModeOf(g_WaveformType).generated;
  const uint64_t count = g_nSampleCount;
  const uint64_t start = SampleIndexOfPosition(static_cast<uint64_t>(g_nStartPosition));
  // The callback is fixed for the whole output; without one the values are never looked at.
  const bool wanted = g_OutputSignalCB.load() != nullptr;
  uint64_t pos = start;
  bool atEnd = false;  // the last sample's values are out; the next record is the final one
  uint64_t produced = 0;
  uint64_t due = 0;  // records the clock has handed over; more than produced while held back
  int tick = 0;
  // Record n was sent when the device's slots written reach its time: no value is reported for
  // a sample the device was never sent (a loss, a link that cannot keep up).
  const uint64_t recordRate = g_nSampleRate > 0 ? static_cast<uint64_t>(g_nSampleRate) : 1;
  const uint64_t deviceRate = static_cast<uint64_t>(DeviceSampleRate());
  auto sent = [&](uint64_t record) {
    return record * deviceRate < g_nDataSlotsWritten.load() * recordRate;
  };
  double values[kLeadValues];
  std::vector<OUTPUT_SIGNAL_DATA> batch;  // the records of the ticks handed over at one wake
  batch.reserve(static_cast<size_t>(0.02 * g_nSampleRate * kTicksPerBatch) + 2);

  int64_t nextTick = MonotonicNowNs() + kTickNs;  // deadline of the first tick not handed over
  g_bIsOutputting.store(1);
  bool ended = false;
  while (!ended) {
    const double rate = g_nSampleRate;
    const double step = 0.02 * rate;
    // Sleep until a batch is due, or sooner when the record's end falls due first, so the end
    // (and the stop it sets off) is seen at the tick it falls in.
    const int batchTicks = wanted ? kTicksPerBatch : kLongestIdleTicks;
    bool stopped;
    if (!wanted && generated) {
      g_hStopPlayEvent.Wait();  // no end and nobody to tell: nothing to do until the stop
      stopped = true;
    } else {
      // Records held back until the device has been sent their samples shorten the way to the
      // end, and have the thread look again within a batch.
      const uint64_t held = due - produced;
      const uint64_t remaining = atEnd ? 0 : count - pos;
      const int limit = held > 0 ? std::min(batchTicks, kTicksPerBatch) : batchTicks;
      const int ticks = generated ? limit
                                  : TicksUntilFinal(remaining > held ? remaining - held : 0, step,
                                                    tick, limit);
      const int64_t wakeAt = nextTick + (ticks - 1) * kTickNs;
      stopped = false;
      for (int64_t now = MonotonicNowNs(); now < wakeAt && !stopped; now = MonotonicNowNs())
        stopped = g_hStopPlayEvent.WaitTimeout(static_cast<unsigned int>(RemainingMs(wakeAt))) == 0;
      if (!stopped) stopped = g_hStopPlayEvent.WaitTimeout(0) == 0;
    }
    // Every tick due by now is handed over, the ones before a stop included: the host sees the
    // values a thread woken at each tick would have queued. A thread held up for longer than a
    // cycle skips the values before the last cycle's worth rather than queue them all at once.
    const int64_t now = MonotonicNowNs();
    if (wanted && now - nextTick >= (kTicksPerBatch + kTicksPerCycle) * kTickNs)
      nextTick += (now - nextTick) / kTickNs * kTickNs - (kTicksPerCycle - 1) * kTickNs;
    for (; nextTick <= now; nextTick += kTickNs) {
      due += static_cast<uint64_t>(TickRecords(step, tick));
      tick = NextTick(tick);
    }
    // The output's final record: values of the next sample at a stop, none where nothing more
    // was played.
    const double zeros[kLeadValues] = {};
    auto finish = [&](double recordTime, const double* finalValues) {
      g_bIsOutputting.store(0);
      if (wanted) batch.push_back(MakeRecord(produced / rate, recordTime, finalValues, true));
      ended = true;
    };
    for (; produced < due; ++produced) {
      if (atEnd) {
        finish(count / rate, zeros);
        break;
      }
      if (!sent(produced)) {
        // The clock has passed the record's end though samples before it never went out (a
        // device that stopped asking): the output ends there, without their values.
        if (!generated && g_bPlayLoop.load() == 0 && due - produced > count - pos)
          finish(pos / rate, zeros);
        break;
      }
      if (wanted) {
        PrepareSignalData(static_cast<long long>(pos), values);
        batch.push_back(MakeRecord(produced / rate, pos / rate, values, false));
      }
      if (generated) ++pos;
      else atEnd = AdvanceCursor(pos, count, start, g_bPlayLoop.load() != 0);
    }
    if (stopped && !ended) {
      if (atEnd) {
        finish(count / rate, zeros);
      } else if (!sent(produced)) {
        finish(pos / rate, zeros);
      } else {
        if (wanted) PrepareSignalData(static_cast<long long>(pos), values);
        finish(pos / rate, values);
      }
    }
    AppendOutputSignalBatch(batch);
  }
  g_hStopPlayEvent.SetEvent();  // ends the play thread at the device's next request
  return nullptr;
}
