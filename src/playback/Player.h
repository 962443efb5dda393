// Running an output: the start command, then three threads per output until the data ends, the
// host stops it or the device goes away:
//   play thread           writes one packet at once and one per data request from the device
//   reader thread         reads the device's replies (data requests, delay and status reports)
//   output-signal thread  on a 20 ms timer, the lead values of the samples being played, queued
// and, for the library's whole life, the dispatcher thread that hands queued values to the host.
//
// The three output threads are started by RunPlayThread and joined by StopOutput, which always
// runs under g_CriticalSection, so two stops never join the same thread. Lock order: API lock,
// g_CriticalSection, g_OutputCriticalSection (queue only, held briefly, never while calling out).
#ifndef RHEO_PLAYBACK_PLAYER_H
#define RHEO_PLAYBACK_PLAYER_H

#include <rheo/rheo.h>

// Starts output at startSecond (under g_CriticalSection). False when the data cannot be played,
// no device is connected or the start command did not go out; any earlier output is stopped.
bool OutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                    OutputDelayCallback delayCallback);
// Stops the current output and waits for its threads. Caller holds g_CriticalSection.
void StopOutput();
// StopOutput for callers that do not hold the playback lock (connection thread, RHEOFree).
void StopOutputOnClosing();
bool IsOutputting();
void SetOutputLoop(bool loop);

// One device reply starting at data; returns the first byte after it (or the end of the data
// when the reply is unknown or cut short).
const unsigned char* ResponseHandling(const unsigned char* data, int length);
// The host's callbacks of the current output (kept after it ends until the next start).
void StoreOutputCallbacks(OutputSignalCallback signalCallback, OutputDelayCallback delayCallback);
void AppendOutputSignalData(double outputTime, double recordTime, const double* values, bool last);

// How long one packet plays on the connected device.
unsigned int PacketDurationMs();
// How long the play thread waits, after a stop, for the request it answers with the stop command.
unsigned int StopAnswerTimeoutMs();

#endif  // RHEO_PLAYBACK_PLAYER_H
