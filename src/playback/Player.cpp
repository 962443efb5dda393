// Output control (start, stop, loop, state), the play thread and the reader thread.
//
// g_OutputControlMutex guards the thread handles and the start and stop sequences. It nests
// inside g_CriticalSection (loaders and the output start stop output while holding that) but
// the loss step takes it alone: a preview or a load running on another thread under the playback
// lock never holds back stopping the output of a device that has gone.
#include "playback/Player.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "platform/MonotonicClock.h"
#include "platform/PollableEvent.h"
#include "platform/StaticOrder.h"
#include "platform/Thread.h"
#include "playback/OutputThreads.h"
#include "playback/Packet.h"
#include "playback/SampleStream.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

namespace {

constexpr unsigned int kStartSettleMs = 100;
constexpr unsigned int kStopPollMs = 50;
constexpr int kReadChunk = 64;
// How long a data request's second byte may lag before the 'N' alone counts as the request.
constexpr int kRequestCompletionMs = 50;

std::mutex g_OutputControlMutex;
CPollableEvent g_hStopReceiveEvent RHEO_INIT_PRIMITIVES;  // the reader thread waits on it with the port
CAutoResetEvent g_hSendEvent RHEO_INIT_PRIMITIVES(false);
CAutoResetEvent g_hLoopChangedEvent RHEO_INIT_PRIMITIVES(false);

// Thread handles of the current output; guarded by g_OutputControlMutex.
unsigned long g_hPlayThread = 0;
unsigned long g_hReceiveThread = 0;
unsigned long g_hOutputThread = 0;
std::atomic<bool> g_bPlayThreadRunning{false};    // data requests wake only a live play thread
CManualResetEvent g_hHostStopEvent RHEO_INIT_PRIMITIVES(false);  // the stop came from StopOutput
std::atomic<uint64_t> g_nUnclassifiedBytes{0};    // of the current or last output
std::atomic<uint64_t> g_nSlotsWritten{0};         // slots of the packets written, padding included
std::atomic<uint64_t> g_nDeviceUnderruns{0};      // as the device's status reports count them
// The streamed record the current output plays, or null; guarded by g_OutputControlMutex, and
// read by the output's threads between their start and their join. Its own reference: the loss
// step stops it without the playback lock, under which a load replaces the module's.
std::shared_ptr<CSampleStream> g_pOutputStream RHEO_INIT_PRIMITIVES;

bool StopRequested() { return g_hStopPlayEvent.WaitTimeout(0) == 0; }

// Waits in short slices until the event is set (true), the deadline passes or the device goes
// away (false).
bool WaitWhileConnected(CEvent& event, int64_t deadlineNs) {
  while (MonotonicNowNs() < deadlineNs) {
    if (event.WaitTimeout(kStopPollMs) == 0) return true;
    if (!DeviceIsConnected()) return false;
  }
  return event.WaitTimeout(0) == 0;
}

enum class Phase { Playing, Draining, Stopping, Ended };

// A packet went out whole: what the device was sent grows by its slots, data and padding.
void CountWritten(int dataSlots) {
  g_nSlotsWritten.fetch_add(static_cast<uint64_t>(SamplesPerPacket()));
  g_nDataSlotsWritten.fetch_add(static_cast<uint64_t>(dataSlots));
}

// All data is on its way; the device still plays what it holds. The output ends when the
// output-signal thread, which follows the device's clock, reaches the record's end (and one
// packet's time more, for the last packet's rest). Looping switched on meanwhile resumes at the
// start position with the request that came in since (the device never asks twice for one slot);
// otherwise that request, when it came, is the one the stop answers.
Phase Drain(unsigned char& sequence, int& playing, bool& requestPending) {
  CEvent* events[] = {&g_hStopPlayEvent, &g_hSendEvent, &g_hLoopChangedEvent};
  for (;;) {
    const unsigned int woken = WaitForMultipleObjects(3, events, 0, kStopPollMs);
    if (!DeviceIsConnected()) return Phase::Ended;
    if (woken == 0) break;
    if (woken == 1) requestPending = true;
    if (requestPending && g_bPlayLoop.load() != 0 && !StopRequested()) {
      requestPending = false;
      g_nSampleCurrent = static_cast<uint64_t>(g_nStartPosition);
      playing = 1;
      int dataSlots = 0;
      const int written = SendPacket(sequence, playing, &dataSlots);
      if (written == 0) return Phase::Ended;
      if (written == kPacketSize) CountWritten(dataSlots);
      return playing ? Phase::Playing : Phase::Draining;
    }
  }
  // A stop or start from the host ends the margin at once: the device has played the record.
  WaitWhileConnected(g_hHostStopEvent, MonotonicDeadlineNs(PacketDurationMs()));
  return Phase::Stopping;
}

void* PlayRawDataThread(void*) {
  const CSampleStream::Role role = CSampleStream::Role::Play;
  CSampleCursor cursor(OutputStream(), &role);
  Phase phase = Phase::Playing;
  unsigned char sequence = 0;
  int playing = 1;
  bool requestPending = false;  // a request came after the last packet and is not answered yet
  DeviceSetTimeoutSetting(0, 2000);
  CEvent* events[] = {&g_hSendEvent, &g_hStopPlayEvent};  // a request takes precedence
  CPacketAhead ahead;  // a request is answered by the write alone
  ahead.Prepare(sequence, playing);
  while (phase != Phase::Ended) {
    if (phase == Phase::Playing) {
      if (WaitForMultipleObjects(2, events, 0, INFINITE_WAIT) == 0) {
        const int dataSlots = ahead.Take(sequence, playing);
        const int written = DeviceWriteData(g_nSendPacket, kPacketSize, 0);
        if (written == 0) break;  // nothing went out: the output ends
        if (written == kPacketSize) CountWritten(dataSlots);
        if (!playing) phase = Phase::Draining;
        else if (StopRequested()) phase = Phase::Stopping;
        else ahead.Prepare(sequence, playing);
      } else {
        phase = Phase::Stopping;
      }
    } else if (phase == Phase::Draining) {
      phase = Drain(sequence, playing, requestPending);
    } else {
      // The device's request, the one already pending or the next, gets the stop command
      // instead of a packet. A device that no longer asks is given one packet's time plus the
      // write timeout.
      if (!requestPending)
        WaitWhileConnected(g_hSendEvent, MonotonicDeadlineNs(StopAnswerTimeoutMs()));
      if (DeviceIsConnected()) NotifyToStopOutputing();
      phase = Phase::Ended;
    }
  }
  g_bPlayThreadRunning.store(false);
  g_hStopReceiveEvent.SetEvent();
  DeviceCancelIO();
  // Restored without waiting for the port: a device that went quiet after the stop would hold
  // every stop up by the read timeout.
  DeviceStoreTimeouts(1000, 2000);
  NotifyToStopOutputing();
  DeviceSetStreaming(false);
  return nullptr;
}

// A status report counts the ticks its device found no data for, which after the last packet
// are the output's end rather than underruns: only a report made while the device still had
// slots to play (more had been written than it had played) is taken at its word.
void TakeStatus(const DeviceReport& report) {
  const DeviceStatus status = StatusOf(report);
  const auto unplayed = static_cast<uint32_t>(g_nSlotsWritten.load()) - status.samplesPlayed;
  if (unplayed == 0 || unplayed > UINT32_MAX / 2) return;
  uint64_t known = g_nDeviceUnderruns.load();
  while (status.underruns > known &&
         !g_nDeviceUnderruns.compare_exchange_weak(known, status.underruns)) {
  }
}

void HandleReport(const DeviceReport& report) {
  switch (report.kind) {
    case DeviceReportKind::DataRequest:
      if (g_bPlayThreadRunning.load()) g_hSendEvent.SetEvent();
      break;
    case DeviceReportKind::DelayReport: {
      const int delay = DelayOf(report);
      const OutputDelayCallback callback = CurrentDelayCallback();
      if (callback != nullptr && delay != 0) callback(delay);
      break;
    }
    case DeviceReportKind::StatusReport: TakeStatus(report); break;
  }
}

// Blocks on the port together with the stop: a request is answered as soon as it arrives.
void* ReadNotifyThread(void*) {
  CDeviceStreamParser parser;
  unsigned char buffer[kReadChunk];
  for (;;) {
    const int got = DeviceReadAvailable(buffer, kReadChunk, g_hStopReceiveEvent.Descriptor(),
                                        parser.PendingBytes() == 1 ? kRequestCompletionMs : -1);
    if (got == kReadTimedOut) {
      parser.CompletePendingRequest(HandleReport);
      continue;
    }
    if (got == 0) break;
    if (got < 0) {  // the port closed or hung up: nothing more to read until the output ends
      g_hStopReceiveEvent.Wait();
      break;
    }
    parser.Feed(buffer, got, HandleReport);
    g_nUnclassifiedBytes.store(parser.UnclassifiedBytes());
  }
  g_nUnclassifiedBytes.store(parser.UnclassifiedBytes() + static_cast<uint64_t>(parser.PendingBytes()));
  return nullptr;
}

// Caller holds g_OutputControlMutex.
void DoStopOutput() {
  g_hHostStopEvent.SetEvent();
  g_hStopPlayEvent.SetEvent();
  // A thread waiting for a window gives up at once; the stream thread ends after its read.
  if (g_pOutputStream != nullptr) g_pOutputStream->BeginStop();
  for (unsigned long* thread : {&g_hPlayThread, &g_hReceiveThread, &g_hOutputThread}) {
    JoinThread(*thread);
    *thread = 0;
  }
  if (g_pOutputStream != nullptr) g_pOutputStream->Stop();
  g_pOutputStream.reset();
  g_bPlayThreadRunning.store(false);
  g_bIsOutputting.store(0);
  DeviceSetStreaming(false);
  ClearQueue();
}

// Caller holds g_OutputControlMutex.
// The play thread sets the transfer timeouts itself; the reader thread waits without a budget.
bool RunPlayThread() {
  ClearQueue();
  g_nSampleCurrent = static_cast<uint64_t>(g_nStartPosition);
  g_hStopPlayEvent.ResetEvent();
  g_hStopReceiveEvent.ResetEvent();
  g_hSendEvent.ResetEvent();
  g_hLoopChangedEvent.ResetEvent();
  g_hHostStopEvent.ResetEvent();
  g_bPlayThreadRunning.store(true);
  g_nUnclassifiedBytes.store(0);
  g_nSlotsWritten.store(0);
  g_nDataSlotsWritten.store(0);
  g_nDeviceUnderruns.store(0);
  g_pOutputStream = g_pSampleStream;
  if (g_pOutputStream != nullptr &&
      !g_pOutputStream->Start(SampleIndexOfPosition(static_cast<uint64_t>(g_nStartPosition)))) {
    DoStopOutput();
    return false;
  }
  const bool started = CreateThread(&g_hReceiveThread, ReadNotifyThread, nullptr) &&
                       CreateThread(&g_hPlayThread, PlayRawDataThread, nullptr) &&
                       CreateThread(&g_hOutputThread, OutputSignalThread, nullptr);
  SetThreadName(g_hReceiveThread, "rheo-reader");
  SetThreadName(g_hPlayThread, "rheo-play");
  SetThreadName(g_hOutputThread, "rheo-signal");
  if (!started) {
    // Without all three the output cannot run: end those that started.
    if (g_hPlayThread == 0) g_hStopReceiveEvent.SetEvent();
    DoStopOutput();
    return false;
  }
  g_hSendEvent.SetEvent();  // the first packet goes out without a request
  return true;
}

}  // namespace

CSampleStream* OutputStream() { return g_pOutputStream.get(); }

unsigned int PacketDurationMs() {
  const int rate = DeviceSampleRate();
  return rate > 0 ? static_cast<unsigned int>(1000.0 * SamplesPerPacket() / rate) : 1000;
}

unsigned int StopAnswerTimeoutMs() { return PacketDurationMs() + g_nDeviceWriteTimeout.load(); }

uint64_t UnclassifiedDeviceBytes() { return g_nUnclassifiedBytes.load(); }

uint64_t DeviceReportedUnderruns() { return g_nDeviceUnderruns.load(); }

void StopOutput() {
  std::lock_guard<std::mutex> control(g_OutputControlMutex);
  DoStopOutput();
}

void StopOutputOnClosing() { StopOutput(); }

bool IsOutputting() { return g_bIsOutputting.load() != 0; }

void SetOutputLoop(bool loop) {
  g_bPlayLoop.store(loop ? 1 : 0);
  g_hLoopChangedEvent.SetEvent();
}

bool OutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                    OutputDelayCallback delayCallback) {
  std::unique_lock<std::mutex> control(g_OutputControlMutex);
  DoStopOutput();
  int start = 0;
  if (!ValidateECGData() || !DeviceIsReady() || !StartPositionOf(startSecond, &start))
    return false;
  unsigned char command[kStartCommandSize];
  BuildStartCommand(command);
  // From the start command on, the reader thread owns the port's input.
  DeviceSetStreaming(true);
  if (DeviceWriteData(command, kStartCommandSize, 1) != kStartCommandSize) {
    DeviceSetStreaming(false);
    return false;
  }
  StoreOutputCallbacks(signalCallback, delayCallback);
  g_nStartPosition = start;
  if (!RunPlayThread()) return false;
  control.unlock();
  SleepEx(kStartSettleMs);
  return true;
}
