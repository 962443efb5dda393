// Generated waveforms: their values at chosen samples, what they load, and the exports'
// argument normalisation.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "PlaybackState.h"
#include "playback/ArgumentRefusal.h"
#include "playback/Generators.h"
#include "playback/WaveformState.h"

namespace {

// Loads each generated waveform and checks it through the module's global state. A load sets the
// type, sample rate, sample count and, for periodic kinds, the frequency and amplitudes. Periodic
// kinds are then evaluated by sample index with CalculatePeriodicalVoltage, while calibration and
// fixed-voltage loads are read back from the g_pECGData buffers. Refusals are checked by loading a
// known sine first and finding it unchanged afterwards. Because that state is global and outlives
// a test, the fixture resets it before and after each one.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }
};

// The amplitude is peak to peak, so 2 mV swings between -1 and 1. At 1000 samples/s a 1 Hz period
// is 1000 samples: index 250 is a quarter period, where the sine peaks at 1. The 100 ms triangle
// pulse climbs from -1 to 1 in 50 samples, so index 25 gives -1 + 2 x 25 / 50 = 0. Edges are
// inclusive: the square is still high at 500 and the rectangle pulse at 100, and both are low one
// sample later.
TEST_F(GeneratorTest, PeriodicValuesAtChosenSamples) {
  struct Sample {
    int index;
    double mv;
  };
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    bool (*load)();
    std::vector<Sample> samples;
  } cases[] = {
      {"sine", [] { return LoadWaveform(WAVEFORM_SINE, 1, 2); }, {{0, 0}, {250, 1}, {750, -1}}},
      {"triangle", [] { return LoadWaveform(WAVEFORM_TRIANGLE, 1, 2); },
       {{250, 1}, {500, 0}, {750, -1}, {1000, 0}}},
      {"square", [] { return LoadWaveform(WAVEFORM_SQUARE, 1, 2); }, {{500, 1}, {501, -1}}},
      {"rectangle pulse", [] { return LoadWaveformRectanglePulse(100, 1, 2); },
       {{0, 1}, {100, 1}, {101, -1}, {999, -1}, {1000, 1}}},
      {"triangle pulse", [] { return LoadWaveformTrianglePulse(100, 1, 2); },
       {{0, -1}, {25, 0}, {50, 1}, {100, -1}, {101, -1}, {600, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.load());
    EXPECT_EQ(g_nSampleRate, 1000);
    // The count stays at 2 although indexes up to 1000 are evaluated below: these values are
    // computed from the index, not looked up in a stored period.
    EXPECT_EQ(g_nSampleCount, 2u);
    for (const Sample& s : c.samples)
      for (int signal : {0, 7}) EXPECT_NEAR(CalculatePeriodicalVoltage(s.index, signal), s.mv, 1e-9) << s.index;
  }
}

// Amplitude j belongs to signal j. Index 0 lies in the square's high half, so each signal shows
// half its own amplitude there: signal 7 gives 8 / 2 = 4 mV.
TEST_F(GeneratorTest, EightAmplitudesOneTypeEach) {
  const double amplitudes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(LoadWaveformEx(WAVEFORM_SQUARE, 1, amplitudes));
  EXPECT_EQ(g_WaveformType, WT_SQUARE);
  for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(CalculatePeriodicalVoltage(0, j), (j + 1) / 2.0);
}

// Unlike the periodic kinds, the calibration square runs from 0 to the full amplitude, low half
// first. One period is 360 samples, so index 3599 is position 359 of the tenth period and still
// high.
TEST_F(GeneratorTest, StoredCalibrationSignals) {
  ASSERT_TRUE(LoadWaveformCalibrationMode(1, 1));
  EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
  EXPECT_EQ(g_nSampleRate, 360);
  EXPECT_EQ(g_nSampleCount, 3600u);
  const struct {
    int index;
    double mv;
  } square[] = {{0, 0}, {180, 0}, {181, 1}, {359, 1}, {360, 0}, {3599, 1}};
  for (const auto& s : square)
    for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(g_pECGData[j][s.index], s.mv) << s.index;

  ASSERT_TRUE(LoadWaveformAutoCalibrationMode());
  EXPECT_EQ(g_nSampleRate, 1000);
  // Must stop the test on a mismatch, since index 44999 is read from the buffers below. 45000
  // samples at 1000 per second last 45 s; 4999 and 5000 are the two sides of the first step.
  ASSERT_EQ(g_nSampleCount, 45000u);
  const struct {
    int index;
    double mv;
  } steps[] = {{4999, 0}, {5000, 0.2}, {10000, 1}, {20000, 5}, {25000, -0.2}, {44999, -5}};
  for (const auto& s : steps)
    for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(g_pECGData[j][s.index], s.mv) << s.index;

  ASSERT_TRUE(LoadWaveformFixedVoltage(-1.5));
  ASSERT_EQ(g_nSampleCount, 1000u);
  EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
  EXPECT_DOUBLE_EQ(g_pECGData[7][999], -1.5);
}

// Zero frequency is refused by the periodic, calibration and pulse loaders alike, as is a waveform
// number that has no generator.
TEST_F(GeneratorTest, RefusedLoadsLeaveTheWaveform) {
  // 5 Hz is used by no other accepted load here, so the checks at the end can recognise this sine.
  ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 5, 1));
  EXPECT_FALSE(LoadWaveform(static_cast<WAVEFORM_TYPE>(3), 5, 1));
  EXPECT_FALSE(LoadWaveform(WAVEFORM_SQUARE, 0, 1)) << "no period";
  EXPECT_FALSE(LoadWaveformCalibrationMode(0, 1));
  EXPECT_FALSE(LoadWaveformRectanglePulse(10, 0, 1));
  EXPECT_EQ(g_WaveformType, WT_SINE);
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 5);
}

// Out-of-range finite values are clamped, 150 Hz to 100 and -12 mV to -10, and the frequency is
// rounded to hundredths, 1.234 to 1.23.
TEST_F(GeneratorTest, ExportsNormaliseTheirArguments) {
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 150, -12));
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 100);
  EXPECT_DOUBLE_EQ(g_fPeriodAmplitude[3], -10);
  // Not const: the export writes the clamped amplitudes back into the caller's array, which is
  // checked along with the module's own copy.
  double amplitudes[8] = {11, -11, 1, 2, 3, 4, 5, 20};
  ASSERT_TRUE(RHEOLoadWaveformEx(WAVEFORM_TRIANGLE, 1.234, amplitudes));
  const double held[8] = {10, -10, 1, 2, 3, 4, 5, 10};
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(amplitudes[i], held[i]);
    EXPECT_DOUBLE_EQ(g_fPeriodAmplitude[i], held[i]);
  }
  EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 1.23);
  EXPECT_FALSE(RHEOLoadWaveform(static_cast<WAVEFORM_TYPE>(3), 1, 1));
}

// Every number a generator takes is finite and within its limits, or the call is refused with
// the limit it broke, and the waveform loaded before stays as it was. Finite values the exports
// hold within their limits (ExportsNormaliseTheirArguments) are not refused.
TEST_F(GeneratorTest, ValuesItCannotPlayAreRefusedWithTheLimitBroken) {
  // Being constexpr, these can be used in the lambdas below without a capture.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The widest pulse is one period, 1000 / Hz in ms: 2 Hz allows 500, so 501 is refused.
  // Finiteness is tested before range, so -inf is reported as not finite rather than outside the
  // limits. 0.004 Hz is rounded to 0 first, hence a message about 0 Hz and no period.
  const struct {
    const char* name;
    std::function<bool()> load;
    ArgumentRefusal reason;
    std::string text;
  } cases[] = {
      {"fixed nan", [] { return LoadWaveformFixedVoltage(kNaN); }, ArgumentRefusal::NotFinite,
       "fixed voltage nan mV is not a finite number"},
      {"fixed 1e308", [] { return LoadWaveformFixedVoltage(1e308); }, ArgumentRefusal::OutOfRange,
       "fixed voltage 1e+308 mV is outside -10..10 mV"},
      {"fixed -inf", [] { return LoadWaveformFixedVoltage(-kInf); }, ArgumentRefusal::NotFinite,
       "fixed voltage -inf mV is not a finite number"},
      {"fixed 20", [] { return LoadWaveformFixedVoltage(20); }, ArgumentRefusal::OutOfRange,
       "fixed voltage 20 mV is outside -10..10 mV"},
      {"sine nan Hz", [] { return RHEOLoadWaveform(WAVEFORM_SINE, kNaN, 1); },
       ArgumentRefusal::NotFinite, "frequency nan Hz is not a finite number"},
      {"sine inf Hz", [] { return RHEOLoadWaveform(WAVEFORM_SINE, kInf, 1); },
       ArgumentRefusal::NotFinite, "frequency inf Hz is not a finite number"},
      {"square nan mV", [] { return RHEOLoadWaveform(WAVEFORM_SQUARE, 1, kNaN); },
       ArgumentRefusal::NotFinite, "amplitude nan mV is not a finite number"},
      {"triangle 0.004 Hz", [] { return RHEOLoadWaveform(WAVEFORM_TRIANGLE, 0.004, 1); },
       ArgumentRefusal::NoPeriod, "frequency 0 Hz has no period"},
      {"eight amplitudes, one inf",
       [] {
         // Only the last amplitude is bad, so a check that stopped before the eighth would let it
         // through.
         double amplitudes[8] = {1, 1, 1, 1, 1, 1, 1, -kInf};
         return RHEOLoadWaveformEx(WAVEFORM_SINE, 1, amplitudes);
       },
       ArgumentRefusal::NotFinite, "amplitude -inf mV is not a finite number"},
      {"calibration inf mV", [] { return RHEOLoadWaveformCalibrationMode(1, kInf); },
       ArgumentRefusal::NotFinite, "amplitude inf mV is not a finite number"},
      {"rect 1e9 ms", [] { return RHEOLoadWaveformRectanglePulse(1000000000, 1, 1); },
       ArgumentRefusal::OutOfRange,
       "pulse width 1000000000 ms is outside 1..1000 ms, the period of 1 Hz"},
      {"rect 0 ms", [] { return RHEOLoadWaveformRectanglePulse(0, 1, 1); },
       ArgumentRefusal::OutOfRange, "pulse width 0 ms is outside 1..1000 ms, the period of 1 Hz"},
      {"tripulse -5 ms", [] { return RHEOLoadWaveformTrianglePulse(-5, 2, 1); },
       ArgumentRefusal::OutOfRange, "pulse width -5 ms is outside 1..500 ms, the period of 2 Hz"},
      {"tripulse 501 ms at 2 Hz", [] { return RHEOLoadWaveformTrianglePulse(501, 2, 1); },
       ArgumentRefusal::OutOfRange, "pulse width 501 ms is outside 1..500 ms, the period of 2 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloaded for every case, so that one case wrongly accepted cannot spoil the next.
    ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 5, 1));
    EXPECT_FALSE(c.load());
    EXPECT_EQ(LastArgumentRefusal(), c.reason);
    EXPECT_EQ(std::string(RHEOGetLastError()), c.text);
    EXPECT_EQ(g_WaveformType, WT_SINE);
    // Several refused calls ask for a sine too, which the type alone would not reveal; they ask
    // for another frequency than 5.
    EXPECT_DOUBLE_EQ(g_fPeriodFrequency, 5);
    EXPECT_DOUBLE_EQ(g_fPeriodAmplitude[0], 1);
  }
  // The limits themselves are accepted.
  EXPECT_TRUE(LoadWaveformFixedVoltage(-10));
  EXPECT_TRUE(LoadWaveformFixedVoltage(10));
  EXPECT_TRUE(RHEOLoadWaveformRectanglePulse(1000, 1, 1));
  // The shortest pulse at the highest frequency, whose period is 10 ms.
  EXPECT_TRUE(RHEOLoadWaveformTrianglePulse(1, 100, 1));
}

// The check the tools use: what a generator would play exactly, nothing rounded away or clamped.
TEST(CheckWaveformArguments, RefusesWhatTheExportsWouldHoldWithinTheLimits) {
  const struct {
    WaveformType type;
    // Matters for the pulse types only: 0 is accepted with a sine but refused with a triangle
    // pulse.
    int ms;
    // Judged as given, without rounding: 0.004 Hz is named in the message as 0.004, where the
    // export reports 0.
    double hz, mv;
    const char* text;  // the reason; "" when accepted
  } cases[] = {
      {WT_SINE, 0, 1, 2, ""},
      {WT_SQUARE, 0, 0.01, -10, ""},
      {WT_CALIBRATION, 0, 100, 10, ""},
      {WT_RECTANGLE_PULSE, 100, 1, 2, ""},
      {WT_SINE, 0, 0.004, 1, "frequency 0.004 Hz is outside 0.01..100 Hz"},
      {WT_TRIANGLE, 0, 100.5, 1, "frequency 100.5 Hz is outside 0.01..100 Hz"},
      {WT_SINE, 0, 16, 10.5, "amplitude 10.5 mV is outside -10..10 mV"},
      {WT_SINE, 0, std::nan(""), 1, "frequency nan Hz is not a finite number"},
      {WT_TRIANGLE_PULSE, 10, 1, -11, "amplitude -11 mV is outside -10..10 mV"},
      {WT_RECTANGLE_PULSE, 1000000000, 1, 1,
       "pulse width 1000000000 ms is outside 1..1000 ms, the period of 1 Hz"},
      {WT_TRIANGLE_PULSE, 0, 1, 1, "pulse width 0 ms is outside 1..1000 ms, the period of 1 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.ms) + " ms " +
                 std::to_string(c.hz) + " Hz " + std::to_string(c.mv) + " mV");
    EXPECT_EQ(CheckWaveformArguments(c.type, c.ms, c.hz, c.mv), c.text[0] == '\0');
    // An accepted case expects "", so success must also leave the last error empty.
    EXPECT_STREQ(RHEOGetLastError(), c.text);
  }
}

}  // namespace
