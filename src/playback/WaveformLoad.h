// The one load path. Every loader and generator is a format: a small type holding its arguments,
// with
//   bool Check() const    refuses what it cannot load before anything changes (the reason
//                         recorded); true to go on
//   Result Open() const   reads or computes the waveform and writes it into the waveform state
//                         through ReplaceWaveform; Result is the host's new header or a bool
// OpenWaveform runs the steps every load shares, once and in this order: a fresh refusal record,
// the format's check, the playback lock, the output stopped (its threads joined, so nothing plays
// the buffers being replaced), the format's open. A format that needs another's steps (the EDF
// and noise-test loaders reuse the WFDB ones) calls that format's open under the same lock.
#ifndef RHEO_PLAYBACK_WAVEFORM_LOAD_H
#define RHEO_PLAYBACK_WAVEFORM_LOAD_H

#include "platform/Refusal.h"
#include "playback/Player.h"
#include "playback/WaveformState.h"

template <class Format>
auto OpenWaveform(const Format& format) -> decltype(format.Open()) {
  ClearRefusal();
  if (!format.Check()) return {};
  CAutoCriticalSection lock(g_CriticalSection);
  StopOutput();
  return format.Open();
}

#endif  // RHEO_PLAYBACK_WAVEFORM_LOAD_H
