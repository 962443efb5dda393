// Running an output: the start command, then three threads per output until the data ends, the
// host stops it or the device goes away:
//   play thread           writes one packet at once and one per data request from the device
//   reader thread         reads the device's replies (data requests, delay and status reports)
//   output-signal thread  on a 20 ms timer, the lead values of the samples being played, queued
// and, for the library's whole life, the dispatcher thread that hands queued values to the host.
//
// The three output threads are started by RunPlayThread and joined by StopOutput, both under the
// output-control lock, so two stops never join the same thread. Lock order: API lock,
// g_CriticalSection, output control, g_OutputCriticalSection (queue only, held briefly, never
// while calling out), then the device's exchange and port locks.
#ifndef RHEO_PLAYBACK_PLAYER_H
#define RHEO_PLAYBACK_PLAYER_H

#include <rheo/rheo.h>

#include <cstdint>

// Starts output at startSecond (under g_CriticalSection). False when the data cannot be played,
// no device is connected or the start command did not go out; any earlier output is stopped.
bool OutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                    OutputDelayCallback delayCallback);
// Stops the current output and waits for its threads. Needs no lock held: the loss step calls it
// while a preview may hold the playback lock.
void StopOutput();
void StopOutputOnClosing();
bool IsOutputting();
void SetOutputLoop(bool loop);

// Bytes the reader thread could not classify during the current or last output (a report cut
// short when the output ended counts too).
uint64_t UnclassifiedDeviceBytes();
// Underruns the device counted in its status reports during the current or last output: slots
// its clock found no data for while more was still to come (0 from a device that sends none).
uint64_t DeviceReportedUnderruns();
// The host's callbacks of the current output (kept after it ends until the next start).
void StoreOutputCallbacks(OutputSignalCallback signalCallback, OutputDelayCallback delayCallback);
void AppendOutputSignalData(double outputTime, double recordTime, const double* values, bool last);

// How long one packet plays on the connected device.
unsigned int PacketDurationMs();
// How long the play thread waits, after a stop, for the request it answers with the stop command.
unsigned int StopAnswerTimeoutMs();

#endif  // RHEO_PLAYBACK_PLAYER_H
