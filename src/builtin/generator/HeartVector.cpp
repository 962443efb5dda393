// Heart-vector beats: wave timing from the beat's intervals, wave directions from its axes, and
// the projection onto the eight stored leads.
#include "HeartVector.h"

#include <cmath>

#include "ExactMath.h"
#include "Records.h"

namespace tablegen {
namespace {

struct Vec3 {
  double x, y, z;
};

Vec3 Scaled(Vec3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }

Vec3 Normalised(Vec3 v) { return Scaled(v, 1.0 / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z)); }

// Unit vector at a frontal-plane angle (from X towards Y) tilted towards Z, in degrees.
Vec3 Direction(double frontal, double tilt) {
  const double cosTilt = CosTurns(tilt / 360.0);
  return {cosTilt * CosTurns(frontal / 360.0), cosTilt * SinTurns(frontal / 360.0),
          SinTurns(tilt / 360.0)};
}

// Turns a vector by `frontal` degrees in the X-Y plane, then by `tilt` degrees from X towards Z.
Vec3 Rotated(Vec3 v, double frontal, double tilt) {
  const double cf = CosTurns(frontal / 360.0), sf = SinTurns(frontal / 360.0);
  const Vec3 f{v.x * cf - v.y * sf, v.x * sf + v.y * cf, v.z};
  const double ct = CosTurns(tilt / 360.0), st = SinTurns(tilt / 360.0);
  return {f.x * ct - f.z * st, f.y, f.x * st + f.z * ct};
}

// Dower's transformation from X, Y, Z to I, II, V1..V6.
constexpr double kDower[kLeads][3] = {
    {0.632, -0.235, 0.059}, {0.235, 1.066, -0.132}, {-0.515, 0.157, -0.917}, {0.044, 0.164, -1.387},
    {0.882, 0.098, -1.277}, {1.213, 0.127, -0.601}, {1.125, 0.127, -0.086},  {0.831, 0.076, 0.230}};

// The orientation the Q, S and T directions below are given for; a beat's axis and tilt turn
// them with its R vector.
constexpr double kReferenceAxis = 55.0, kReferenceTilt = 20.0;

struct Wave {
  double centre;       // ms from the start of the beat
  double widthBefore;  // Gaussian sigma before and after the centre, ms
  double widthAfter;
  Vec3 vector;  // mV at the centre
};

// Baseline every beat keeps: on fast beats PR and QT shrink until at least this much remains.
constexpr double kMinimumBaseline = 60.0;

std::vector<Wave> Waves(int length, const BeatShape& shape) {
  double pr = shape.pr;
  double qt = shape.qtc * std::sqrt(length / 1000.0);  // Bazett
  const double room = length - kMinimumBaseline;
  if (pr + qt > room) {  // a fast beat: shorten both intervals in proportion
    const double k = room / (pr + qt);
    pr *= k;
    qt *= k;
  }
  const double baseline = length - pr - qt;
  const double pOnset = 0.35 * baseline;
  const double qrsOnset = pOnset + pr;
  const double qrs = shape.qrs;
  const double st = qt - qrs;

  const Vec3 q = Normalised({-0.5, 0.2, -0.8});     // septal: right and anterior
  const Vec3 s = Normalised({-0.45, -0.55, 0.65});  // terminal: right, up and back
  const Vec3 t = Direction(kReferenceAxis, -5.0);   // slightly anterior
  const double turn = shape.axis - kReferenceAxis, tilt = shape.tilt - kReferenceTilt;

  const double pWidth = shape.pDuration / 6.0;
  return {
      {pOnset + shape.pDuration / 2, pWidth, pWidth,
       Scaled(Direction(shape.pAxis, -10.0), shape.p)},
      {qrsOnset + 0.12 * qrs, 0.07 * qrs, 0.07 * qrs, Scaled(Rotated(q, turn, tilt), shape.q)},
      {qrsOnset + 0.42 * qrs, 0.11 * qrs, 0.10 * qrs,
       Scaled(Direction(shape.axis, shape.tilt), shape.r)},
      {qrsOnset + 0.72 * qrs, 0.10 * qrs, 0.10 * qrs, Scaled(Rotated(s, turn, tilt), shape.s)},
      {qrsOnset + qrs + 0.62 * st, 0.22 * st, 0.12 * st,
       Scaled(Rotated(t, turn + shape.tAxisOffset, tilt), shape.t)},
  };
}

double Gaussian(double offset, double width) {
  const double u = offset / width;
  return ExpNegative(-0.5 * u * u);
}

constexpr double kLargestValue = 4.5;  // mV

}  // namespace

std::vector<int32_t> MakeBeat(int length, const BeatShape& shape) {
  const std::vector<Wave> waves = Waves(length, shape);
  std::vector<double> leads(static_cast<size_t>(kLeads) * length);
  double largest = 0.0;
  for (int i = 0; i < length; ++i) {
    Vec3 h{0, 0, 0};
    for (const Wave& wave : waves) {
      double g = 0.0;
      for (int image = -1; image <= 1; ++image) {  // this beat and its neighbours
        const double offset = i - wave.centre + image * length;
        g += Gaussian(offset, offset < 0 ? wave.widthBefore : wave.widthAfter);
      }
      h = {h.x + g * wave.vector.x, h.y + g * wave.vector.y, h.z + g * wave.vector.z};
    }
    for (int lead = 0; lead < kLeads; ++lead) {
      const double* d = kDower[lead];
      const double v = d[0] * h.x + d[1] * h.y + d[2] * h.z;
      leads[static_cast<size_t>(lead) * length + i] = v;
      largest = std::fabs(v) > largest ? std::fabs(v) : largest;
    }
  }
  const double scale = largest > kLargestValue ? kLargestValue / largest : 1.0;
  std::vector<int32_t> microvolts(leads.size());
  for (size_t k = 0; k < leads.size(); ++k) microvolts[k] = ToMicrovolts(leads[k] * scale);
  return microvolts;
}

}  // namespace tablegen
