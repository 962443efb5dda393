// What the output's threads share between the two files that run them (internal to playback):
// Player.cpp owns output control, the play thread and the reader thread; OutputSignal.cpp the
// output-signal thread, the lead-value queue and the dispatcher.
#ifndef RHEO_PLAYBACK_OUTPUT_THREADS_H
#define RHEO_PLAYBACK_OUTPUT_THREADS_H

#include <rheo/rheo.h>

#include <atomic>
#include <cstdint>

#include "platform/Event.h"

// Stop request: set by StopOutput and by the output-signal thread at the record's end.
extern CManualResetEvent g_hStopPlayEvent;
// The output-signal thread is producing lead values.
extern std::atomic<int> g_bIsOutputting;
// Slots carrying data in the packets written whole during the current output (the play thread
// adds, the output-signal thread reports no value past them).
extern std::atomic<uint64_t> g_nDataSlotsWritten;

class CSampleStream;
// The streamed record the current output plays, or null (Player.cpp; read by the output's
// threads while they run).
CSampleStream* OutputStream();

void* OutputSignalThread(void*);
// Drops every queued record but an output's final one (under the queue lock).
void ClearQueue();
OutputDelayCallback CurrentDelayCallback();

#endif  // RHEO_PLAYBACK_OUTPUT_THREADS_H
