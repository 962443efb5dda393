// The rules that depend on the waveform type, in one table: how the device's position counts,
// which functions make the device's frames and the host's lead values, whether the data ends,
// whether the calibration table and the built-in noise apply, and how many buffers frames read.
// The packet builder and the output-signal thread read it, and move through the data with the
// one cursor below.
#ifndef RHEO_PLAYBACK_WAVEFORM_MODES_H
#define RHEO_PLAYBACK_WAVEFORM_MODES_H

#include <cstdint>

#include "playback/FramePreparation.h"

// Samples of the buffers, or milliseconds of a device clock fixed at 1000/s that resamples them.
enum class PositionUnit { Sample, Millisecond };

// Where the lead values come from: buffers in lead order (I, II, V1..V6 in buffers 0..7), the
// record header's lead mapping, or the generators.
enum class LeadFeed { None, Buffers, Mapping, Generated };

// How a chest output carries chest lead V over the terminal T = kTerminalFraction * (I + II):
// Scaled, (V + T) * kChestGain; Divided, (V + T) / kChestDivisor; TerminalOnly, T / kChestDivisor
// with no chest lead at all.
enum class ChestStage { Scaled, Divided, TerminalOnly };

constexpr double kTerminalFraction = 0.33333333333;
constexpr double kChestGain = 0.592731022038923;
constexpr double kChestDivisor = 1.665;

struct WaveformMode {
  bool generated;         // computed per position: never ends, never loops
  PositionUnit position;  // unit of g_nSampleCurrent and g_nStartPosition
  void (*frame)(int frame[kFrameCodes]);                 // null: no frames (nothing loaded)
  void (*leadValues)(long long index, double values[kLeadValues]);
  bool calibrated;        // the device's calibration table corrects the 12-bit codes
  bool noise;             // the built-in noise overlay applies when switched on
  int frameBuffers;       // buffers a frame reads; 0: all that are loaded
  LeadFeed feed;
  bool limbDerived;       // III, aVR, aVL and aVF are reported, from I and II
  int chestLeads;         // chest leads played and reported, counted from V1
  ChestStage chest;
  // A converted EDF record's type: the EDF loader plays its record so, and the samples step of a
  // WFDB record keeps it (any other type becomes WT_MIT there).
  bool edf;
};

const WaveformMode& ModeOf(int type);
// Buffers the loaded type's frames read out of `signals` loaded.
int FrameBuffers(int signals);

// Samples per second the device plays the loaded waveform at.
int DeviceSampleRate();
// Where the device's data ends, in the mode's position unit (meaningless for generated modes).
uint64_t DeviceEndPosition();
// A device position converted to a sample index of the buffers.
uint64_t SampleIndexOfPosition(uint64_t position);
// A start second as a device position; false when it is not within the data (before 0, at or
// past its end, or beyond what a position can hold).
bool StartPositionOf(long long startSecond, int* position);

// One step of a cursor over [0, end): position advances; at end it continues at start and the
// step reports the end unless looping is on. Returns true when the data has ended.
inline bool AdvanceCursor(uint64_t& position, uint64_t end, uint64_t start, bool loop) {
  if (++position < end) return false;
  position = start;
  return !loop;
}

#endif  // RHEO_PLAYBACK_WAVEFORM_MODES_H
