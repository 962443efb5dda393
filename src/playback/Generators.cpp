// Generators of the test waveforms, loaded through the one load path (WaveformLoad.h): each
// replaces the waveform (type, rate, count, buffers) and its parameters.
#include "playback/Generators.h"

#include <rheo/extra.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "playback/ArgumentRefusal.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformState.h"

// Sets up test waveforms in two ways. Periodic ones store only their parameters in the globals
// below, and CalculatePeriodicalVoltage works out each value when it is asked for; calibration
// ones write their whole signal into g_pECGData at load. Each load function packs its arguments
// into a struct with Check and Open and hands it to OpenWaveform. Open calls ReplaceWaveform
// first, because the buffers and sample count it fills from depend on that call. The calculation
// also reads g_WaveformType and g_nSampleRate, so these must match the stored parameters.
double g_fPeriodFrequency = 0.0;
double g_fPeriodAmplitude[8] = {};
int g_nPeriodPulseWidth = 0;

namespace {

constexpr int kGeneratedRate = 1000;
// Must stay at least 2: frame preparation writes the current periodic values into index 1 of each
// buffer.
constexpr int kScratchSamples = 2;
constexpr int kCalibrationRate = 360;
// Ten seconds at 360 Hz.
constexpr int kCalibrationSamples = 3600;
// Five seconds per level at 1000 Hz; the nine levels together last 45 seconds.
constexpr int kStaircaseStepSamples = 5000;
constexpr double kStaircaseLevels[] = {0.0, 0.2, 1.0, 2.0, 5.0, -0.2, -1.0, -2.0, -5.0};
constexpr int kFixedVoltageSamples = 1000;

WaveformType PeriodicTypeOf(WAVEFORM_TYPE type) {
  switch (type) {
    case WAVEFORM_SINE: return WT_SINE;
    case WAVEFORM_TRIANGLE: return WT_TRIANGLE;
    case WAVEFORM_SQUARE: return WT_SQUARE;
  }
  // A value outside the enumeration ends here, and PeriodicWave::Open turns WT_NONE into a
  // failure.
  return WT_NONE;
}

// Time within the current period, with the period count truncated to 32 bits.
double TimeInPeriod(double t, double period) {
  // Truncation counts the whole periods already passed: t = 0.7 with a period of 0.25 gives k = 2
  // and a remainder of 0.2.
  const auto k = static_cast<int32_t>(t / period);
  return t - k * period;
}

// A frequency with a period: finite and above 0 Hz (the exports' rounding makes 0 of anything
// below 0.005 Hz).
bool CheckPeriod(double frequency) {
  // Runs before the sign test so that NaN is recorded as NotFinite, not as a missing period.
  if (!RefuseUnlessFinite("frequency", frequency, "Hz")) return false;
  if (frequency > 0.0) return true;
  SetArgumentRefusal(ArgumentRefusal::NoPeriod,
                     "frequency " + ArgumentText(frequency) + " Hz has no period");
  return false;
}

bool CheckAmplitudes(const double* amplitudes) {
  // Stops at the first bad amplitude, so that is the value the refusal text shows.
  for (int i = 0; i < 8; ++i)
    if (!RefuseUnlessFinite("amplitude", amplitudes[i], "mV")) return false;
  return true;
}

// Signal 0 must be filled and g_nSampleCount set before this runs.
void CopySignalZeroToAll() {
  for (int j = 1; j < 8; ++j)
    for (uint64_t i = 0; i < g_nSampleCount; ++i) g_pECGData[j][i] = g_pECGData[0][i];
}

// The generators as formats of the load path (WaveformLoad.h). Their arguments are checked before
// anything changes; an unknown periodic type stops the output first, as the generators always
// have.
struct PeriodicWave {
  WaveformType type;
  int pulseWidth;
  double frequency;
  double amplitudes[8];
  bool Check() const {
    const bool pulse = type == WT_RECTANGLE_PULSE || type == WT_TRIANGLE_PULSE;
    // CheckPeriod has to come first because CheckPulseWidth divides by the frequency. The other
    // periodic types carry a width of 0, which is not checked.
    return CheckPeriod(frequency) && CheckAmplitudes(amplitudes) &&
           (!pulse || CheckPulseWidth(pulseWidth, frequency));
  }
  bool Open() const {
    if (type == WT_NONE) return false;
    if (!ReplaceWaveform(type, kGeneratedRate, kScratchSamples, 8)) return false;
    // Stored only once ReplaceWaveform has succeeded; on failure this function leaves the previous
    // parameters as they were.
    g_nPeriodPulseWidth = pulseWidth;
    g_fPeriodFrequency = frequency;
    for (int i = 0; i < 8; ++i) g_fPeriodAmplitude[i] = amplitudes[i];
    return true;
  }
};

PeriodicWave Uniform(WaveformType type, int pulseWidth, double frequency, double amplitude) {
  return {type, pulseWidth, frequency,
          {amplitude, amplitude, amplitude, amplitude, amplitude, amplitude, amplitude, amplitude}};
}

struct CalibrationWave {
  double frequency, amplitude;
  bool Check() const {
    return CheckPeriod(frequency) && RefuseUnlessFinite("amplitude", amplitude, "mV");
  }
  bool Open() const {
    if (!ReplaceWaveform(WT_CALIBRATION, kCalibrationRate, kCalibrationSamples, 8)) return false;
    const double period = 1.0 / frequency;
    for (int i = 0; i < kCalibrationSamples; ++i) {
      const double tau = TimeInPeriod(static_cast<double>(i) / kCalibrationRate, period);
      // Low first, then high, between 0 and the full amplitude, unlike WT_SQUARE, which swings
      // around zero. At 1 Hz samples 0..180 are 0.0 and 181..359 carry the amplitude.
      g_pECGData[0][i] = tau > period / 2 ? amplitude : 0.0;
    }
    CopySignalZeroToAll();
    return true;
  }
};

struct Staircase {
  bool Check() const { return true; }
  bool Open() const {
    // Taken from the table, so adding a level lengthens the waveform without another change.
    constexpr int levels = sizeof kStaircaseLevels / sizeof kStaircaseLevels[0];
    if (!ReplaceWaveform(WT_CALIBRATION, kGeneratedRate, levels * kStaircaseStepSamples, 8))
      return false;
    for (int j = 0; j < levels; ++j)
      for (int i = 0; i < kStaircaseStepSamples; ++i)
        g_pECGData[0][j * kStaircaseStepSamples + i] = kStaircaseLevels[j];
    CopySignalZeroToAll();
    return true;
  }
};

// Not held within the limits as the generators' amplitudes are: a constant voltage is what the
// bench measures, so one beyond them is refused.
struct FixedVoltage {
  double millivolts;
  bool Check() const {
    return RefuseUnlessWithin("fixed voltage", millivolts, -RHEO_AMPLITUDE_MAX_MV,
                              RHEO_AMPLITUDE_MAX_MV, "mV");
  }
  bool Open() const {
    if (!ReplaceWaveform(WT_CALIBRATION, kGeneratedRate, kFixedVoltageSamples, 8)) return false;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < kFixedVoltageSamples; ++i) g_pECGData[j][i] = millivolts;
    return true;
  }
};

}  // namespace

bool LoadWaveform(WAVEFORM_TYPE type, double frequency, double amplitude) {
  return OpenWaveform(Uniform(PeriodicTypeOf(type), 0, frequency, amplitude));
}

bool LoadWaveformEx(WAVEFORM_TYPE type, double frequency, const double* amplitudes) {
  // A null array takes the normal path as WT_NONE: the frequency is still checked first, then Open
  // fails.
  if (amplitudes == nullptr) return OpenWaveform(Uniform(WT_NONE, 0, frequency, 0.0));
  PeriodicWave wave{PeriodicTypeOf(type), 0, frequency, {}};
  // The amplitudes are copied, so the caller's array is not needed after the call.
  for (int i = 0; i < 8; ++i) wave.amplitudes[i] = amplitudes[i];
  return OpenWaveform(wave);
}

bool LoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude) {
  return OpenWaveform(Uniform(WT_RECTANGLE_PULSE, pulseWidth, frequency, amplitude));
}

bool LoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude) {
  return OpenWaveform(Uniform(WT_TRIANGLE_PULSE, pulseWidth, frequency, amplitude));
}

bool LoadWaveformCalibrationMode(double frequency, double amplitude) {
  return OpenWaveform(CalibrationWave{frequency, amplitude});
}

bool LoadWaveformAutoCalibrationMode() { return OpenWaveform(Staircase{}); }

// Both ends are allowed: at 2 Hz the period is 500 ms, so a width of 500 passes and 501 is
// refused. The frequency must already be known to be above 0.
bool CheckPulseWidth(int pulseWidth, double frequency) {
  const double period = 1000.0 / frequency;  // ms
  if (pulseWidth >= RHEO_PULSE_WIDTH_MIN_MS && pulseWidth <= period) return true;
  SetArgumentRefusal(ArgumentRefusal::OutOfRange,
                     "pulse width " + std::to_string(pulseWidth) + " ms is outside " +
                         std::to_string(RHEO_PULSE_WIDTH_MIN_MS) + ".." + ArgumentText(period) +
                         " ms, the period of " + ArgumentText(frequency) + " Hz");
  return false;
}

RHEO_API bool LoadWaveformFixedVoltage(double millivolts) {
  return OpenWaveform(FixedVoltage{millivolts});
}

double CalculatePeriodicalVoltage(int sampleIndex, int signal) {
  const double f = g_fPeriodFrequency;
  // Covers the state before any periodic waveform is loaded, where the frequency is 0, and keeps
  // the divisions below from dividing by zero.
  if (f == 0.0 || g_nSampleRate == 0 || signal < 0 || signal >= 8) return 0.0;
  const double a = g_fPeriodAmplitude[signal];
  const double w = g_nPeriodPulseWidth / 1000.0;  // seconds
  const double period = 1.0 / f;
  const double tau = TimeInPeriod(static_cast<double>(sampleIndex) / g_nSampleRate, period);
  switch (g_WaveformType) {
    case WT_SINE:
      // Amplitudes are peak to peak, so the sine swings half of it to each side of zero.
      return 0.5 * a * std::sin(tau * 6.283185307179586 * f);
    case WT_TRIANGLE: {
      // The slope covers the full amplitude in half a period. With a = 2 and period = 1, m = 4:
      // the value rises to 1 at 0.25, falls to -1 at 0.75 and returns to 0, so the three pieces
      // join without a step.
      const double m = 2 * a / period;
      if (tau < period / 4) return tau * m;
      if (tau < 3 * period / 4) return a - tau * m;
      return tau * m - 2 * a;
    }
    case WT_RECTANGLE_PULSE:
      // The pulse starts each period, and the rest sits at -a / 2, not at zero.
      return tau <= w ? a / 2 : -a / 2;
    case WT_SQUARE:
      return tau <= period / 2 ? a / 2 : -a / 2;
    case WT_TRIANGLE_PULSE: {
      // Half the pulse width, in seconds: the time to the peak. For 100 ms and a = 2, h = 0.05, so
      // the value climbs from -1 to 1 at 0.05 and is back at -1 at 0.1, where the baseline takes
      // over.
      const double h = g_nPeriodPulseWidth / 2000.0;
      // Must precede the divisions by h.
      if (h <= 0) return -a / 2;  // a pulse of no width
      if (tau <= h) return tau / h * a - a / 2;
      if (tau <= w) return a / 2 - (tau - h) / h * a;
      return -a / 2;
    }
    default:
      // Stored waveforms, calibration ones included, have no formula here; their values come from
      // the buffers.
      return 0.0;
  }
}
