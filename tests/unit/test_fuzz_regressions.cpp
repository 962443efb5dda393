// Inputs the fuzz harnesses (tests/fuzz) found to break the library, kept as ordinary cases: each
// one must now give the documented result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PlaybackState.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

namespace {

// fuzz_calibration: a table value too large for an int (or not a number) once subtracted from
// twice the level used to overflow the conversion of the corrected code.
TEST(FuzzRegressions, CalibrationValuesBeyondAnyCodeStayWithinTheScale) {
  const struct {
    const char* line;  // the table's row 50; rows 0 to 49 are empty
    int channel;
    int code;  // what row 50's level on that channel is sent as
  } cases[] = {
      {"1.2/-, x,4e8210,$4 8 5, #", 2, 0},  // the input found, cut to its row: "4e8210" is inf
      {"1e300", 0, 0},
      {"-1e300", 0, 4095},
      {"0, inf", 1, 0},
      {"0, -inf", 1, 4095},
      {"nan", 0, 50},  // no correction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetPlaybackState();
    std::memset(g_DACError, 0, sizeof g_DACError);
    std::string text(50, '\n');
    text += c.line;
    text += '\n';
    FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    ReadDACTable(file);
    std::fclose(file);
    g_bDACAvailable = 1;
    g_WaveformType = WT_MIT;
    const double millivolts = (50.5 - 2048.0) / 2000.0 * g_fVoltageRange;  // level 50.5
    EXPECT_EQ(DAC(millivolts, c.channel), c.code);
  }
  ResetPlaybackState();
}

}  // namespace
