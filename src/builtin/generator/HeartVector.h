// The beat model of the ANE and CSE families: a heart vector in Frank's X (left), Y (foot) and
// Z (back) coordinates, made of Gaussian waves (P, Q, R, S and an asymmetric T), projected onto
// I, II and V1..V6 with Dower's coefficients. One projection serves all eight leads, so the leads
// of a beat are consistent with each other as those of one heart are.
#ifndef RHEO_BUILTIN_GENERATOR_HEART_VECTOR_H
#define RHEO_BUILTIN_GENERATOR_HEART_VECTOR_H

#include <cstdint>
#include <vector>

namespace tablegen {

// What varies from beat to beat. Durations in ms, amplitudes in mV, angles in degrees.
struct BeatShape {
  double pr = 160, qrs = 95, qtc = 410, pDuration = 100;
  double axis = 45;          // frontal-plane axis of the main QRS vector (0 = left, 90 = foot)
  double tilt = 20;          // its posterior tilt out of the frontal plane
  double pAxis = 55;         // frontal-plane axis of the P vector
  double tAxisOffset = -10;  // T axis relative to the QRS axis
  double r = 1.6, q = 0.15, s = 0.35, p = 0.15, t = 0.35;
};

// One beat of `length` samples at 1000 samples/s, lead after lead (I, II, V1..V6), in whole
// microvolts. The waves are summed over the neighbouring beats, so the cycle is exactly periodic:
// value and slope continue across the wrap. A beat whose largest value would pass 4.5 mV is
// scaled down to it.
std::vector<int32_t> MakeBeat(int length, const BeatShape& shape);

}  // namespace tablegen

#endif  // RHEO_BUILTIN_GENERATOR_HEART_VECTOR_H
