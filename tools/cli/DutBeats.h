// A monitor's beat log (CSV of time,label) placed in a record's samples with the run log of the
// play that fed it, and the clock offset and drift that best fit it to reference beats.
#ifndef RHEO_CLI_DUT_BEATS_H
#define RHEO_CLI_DUT_BEATS_H

#include <string>
#include <vector>

#include "RunLog.h"

struct DutBeat {
  double time;  // on the DUT's clock: s (Unix seconds for ISO-8601 times)
  int code;     // WFDB annotation code
};

// Reads "time,label" lines (a first line naming the columns is skipped; blank lines too). A time
// is a number of seconds or an ISO-8601 time; a label a WFDB mnemonic (N, V, A, F, Q, ...) or a
// word (normal, pvc, ventricular, apc, supraventricular, fusion, paced, unknown), none for N.
// False with a sentence naming the line for a time that is not one, decreasing times, an unknown
// label, or no beat at all.
bool ReadDutBeats(const std::string& text, std::vector<DutBeat>& beats, std::string& error);

// How the DUT's clock runs against the wall clock from the first sample played on:
// dut = first + offset + (wall - first) * (1 + drift / 1e6).
struct ClockFit {
  double offset = 0;  // s
  double drift = 0;   // ppm
};

// The record sample of a DUT time.
long SampleOf(double dutTime, const RunLogOutput& run, const ClockFit& clock);

// Estimates the clock fit that matches beats to reference beat samples best: the offset from the
// densest 10 ms of time differences within +-10 s, refined with the drift by least squares over
// the beats then within 75 ms. matched says how many took part. False when fewer than 3 match.
bool FitClock(const std::vector<DutBeat>& beats, const std::vector<long>& reference,
              const RunLogOutput& run, ClockFit& fit, int& matched);

#endif  // RHEO_CLI_DUT_BEATS_H
