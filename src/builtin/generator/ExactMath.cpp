// Deterministic elementary functions: exact range reduction, then Taylor polynomials evaluated by
// Horner's rule. The build compiles this with -ffp-contract=off so that no fused multiply-add
// changes a rounding on one architecture and not on another.
#include "ExactMath.h"

#include <cmath>

namespace tablegen {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// sin x and cos x for |x| <= pi/4, where the truncated series err below 1e-16.
double SinSeries(double x) {
  const double z = x * x;
  double p = 1.0 / 355687428096000.0;  // 1/17!
  p = p * z - 1.0 / 1307674368000.0;   // 1/15!
  p = p * z + 1.0 / 6227020800.0;
  p = p * z - 1.0 / 39916800.0;
  p = p * z + 1.0 / 362880.0;
  p = p * z - 1.0 / 5040.0;
  p = p * z + 1.0 / 120.0;
  p = p * z - 1.0 / 6.0;
  return x + x * z * p;
}

double CosSeries(double x) {
  const double z = x * x;
  double p = 1.0 / 6402373705728000.0;  // 1/18!
  p = p * z - 1.0 / 20922789888000.0;   // 1/16!
  p = p * z + 1.0 / 87178291200.0;
  p = p * z - 1.0 / 479001600.0;
  p = p * z + 1.0 / 3628800.0;
  p = p * z - 1.0 / 40320.0;
  p = p * z + 1.0 / 720.0;
  p = p * z - 1.0 / 24.0;
  p = p * z + 0.5;
  return 1.0 - z * p;
}

// Sine of 2 pi u for u in [0, 1): folded by quarter turns onto [-1/8, 1/8] turn. Subtracting a
// multiple of 1/4 from u in this range is exact.
double SinUnitTurn(double u) {
  const int quarter = static_cast<int>(std::floor(u * 4.0 + 0.5));  // 0..4
  const double r = (u - quarter * 0.25) * kTwoPi;
  switch (quarter & 3) {
    case 0: return SinSeries(r);
    case 1: return CosSeries(r);
    case 2: return -SinSeries(r);
    default: return -CosSeries(r);
  }
}

}  // namespace

double SinTurns(double turns) { return SinUnitTurn(turns - std::floor(turns)); }

double CosTurns(double turns) {
  const double shifted = turns + 0.25;
  return SinUnitTurn(shifted - std::floor(shifted));
}

double ExpNegative(double x) {
  if (x < -60.0) return 0.0;
  // x = k ln2 + r with |r| <= ln2 / 2; ln2 split so that k * kLn2High is exact for |k| < 2^11.
  constexpr double kLn2High = 0.693145751953125;
  constexpr double kLn2Low = 1.4286068202862268e-06;
  constexpr double kInvLn2 = 1.4426950408889634;
  const double k = std::floor(x * kInvLn2 + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  // Horner's rule over 1/k! from k = 14 down to 0.
  static const double kInverseFactorial[] = {
      1.0 / 87178291200.0, 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
      1.0 / 3628800.0,     1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,
      1.0 / 720.0,         1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,
      0.5,                 1.0,                1.0};
  double p = 0.0;
  for (double c : kInverseFactorial) p = p * r + c;
  return std::ldexp(p, static_cast<int>(k));
}

}  // namespace tablegen
