// Millivolts to DAC codes, the calibration correction and its file, and the noise overlay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PlaybackState.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

namespace {

// Both the calibration correction and the noise overlay depend on the waveform type, so every test
// starts from a CSE record with a zeroed error table, and tests that need another type set it
// themselves.
class DacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlaybackState();
    memset(g_DACError, 0, sizeof g_DACError);
    g_WaveformType = WT_CSE;
  }
  void TearDown() override { ResetPlaybackState(); }

  static void ReadTable(const std::string& text) {
    // Presents the string as a stream, so the table reader runs without a file on disk. The
    // const_cast only satisfies the void* parameter; mode "r" does not write to the buffer.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(file, nullptr);
    ReadDACTable(file);
    fclose(file);
  }
};

// Levels are first held to -5..+5 mV. A 12-bit code is then 2048 + 400 per mV, so 2.5 mV gives
// 3048 and 7 mV gives 4048 like 5 mV. A 16-bit code is 32768 + 6400 per mV, so 1 mV gives 39168.
TEST_F(DacTest, TwelveAndSixteenBitCodesWithoutCalibration) {
  const struct {
    int dacBit;
    double mv;
    int code;
  } cases[] = {
      {0, 0, 2048},     {0, 5, 4048},      {0, -5, 48},       {0, 7, 4048},
      {0, 2.5, 3048},   {0, -0.0025, 2047}, {0, -9, 48},
      {1, 0, 32768},    {1, 5, 64768},     {1, -5, 768},      {1, 1, 39168},
  };
  for (const auto& c : cases) {
    g_nDACBit = c.dacBit;
    EXPECT_EQ(DAC(c.mv, 0), c.code) << c.dacBit << " " << c.mv;
  }
}

TEST_F(DacTest, CalibrationCorrectsTwelveBitCodesExceptForAhaAndStaysInRange) {
  // The table holds the measured-style entry per channel and code, and the corrected code is 2 *
  // code - entry: 4096 - 2050 = 2046. The result is then held to 0..4095.
  g_DACError[0][2048] = 2050;
  g_DACError[3][4048] = 3000;  // 2 * 4048 - 3000 = 5096: past the scale
  g_DACError[5][48] = 200;     // 2 * 48 - 200 < 0
  g_bDACAvailable = 1;
  EXPECT_EQ(DAC(0, 0), 2046);
  EXPECT_EQ(DAC(0, 1), 4095) << "an all-zero row doubles the level; held at the top";
  EXPECT_EQ(DAC(5, 3), 4095);
  EXPECT_EQ(DAC(-5, 5), 0);
  g_WaveformType = WT_AHA;
  EXPECT_EQ(DAC(0, 0), 2048) << "AHA records are sent uncorrected";
  g_WaveformType = WT_CSE;
  g_nDACBit = 1;
  EXPECT_EQ(DAC(0, 0), 32768) << "16-bit codes are never corrected";
}

TEST_F(DacTest, CalibrationFileColumnsAndLines) {
  std::string text = "1, 2, 3\n";           // code 0: three columns
  text += "4, 5, \n";                        // code 1: a third, empty column reads 0.0
  text += "\n";                              // code 2: an empty line stores 0.0 in column 1
  text += "1,2,3,4,5,6,7,8,9,10\n";          // code 3: columns past the eighth are ignored
  text += "x, 2.5,,  ,7\n";                  // code 4: runs of separators, a non-number
  text += std::string(300, '9') + "\n";      // codes 5 and 6: pieces of at most 255 characters
  // Marker values that show which entries a line overwrites: a column the line lacks must still
  // read 99 afterwards.
  for (int c = 0; c < 8; ++c) g_DACError[c][1] = 99;
  g_DACError[0][2] = 99;
  g_DACError[2][2] = 42;
  ReadTable(text);
  EXPECT_DOUBLE_EQ(g_DACError[0][0], 1);
  EXPECT_DOUBLE_EQ(g_DACError[2][0], 3);
  EXPECT_DOUBLE_EQ(g_DACError[3][0], 0) << "untouched";
  EXPECT_DOUBLE_EQ(g_DACError[1][1], 5);
  EXPECT_DOUBLE_EQ(g_DACError[2][1], 0);
  EXPECT_DOUBLE_EQ(g_DACError[3][1], 99) << "columns the line does not give keep their value";
  EXPECT_DOUBLE_EQ(g_DACError[0][2], 0);
  // The empty line writes to the first column alone, so the marker in the third survives.
  EXPECT_DOUBLE_EQ(g_DACError[2][2], 42);
  EXPECT_DOUBLE_EQ(g_DACError[7][3], 8);
  EXPECT_DOUBLE_EQ(g_DACError[0][4], 0);
  EXPECT_DOUBLE_EQ(g_DACError[1][4], 2.5);
  EXPECT_DOUBLE_EQ(g_DACError[2][4], 7);
  // The first piece is 255 nines, about 1e255. Since the overlong line fills two codes, lines
  // after it would land one code later than their line number suggests.
  EXPECT_GT(g_DACError[0][5], 1e200);
  EXPECT_DOUBLE_EQ(g_DACError[0][6], std::stod(std::string(45, '9'))) << "the 45 characters left";
}

TEST_F(DacTest, LinesPastTheTableAreIgnored) {
  std::string text;
  // The lines would fill codes 0 to 4099. If the four surplus lines were folded onto the last
  // entry, it would read 4099 instead of 4095.
  for (int i = 0; i < 4100; ++i) text += std::to_string(i) + "\n";
  ReadTable(text);
  EXPECT_DOUBLE_EQ(g_DACError[0][4095], 4095);
}

TEST_F(DacTest, NoiseReachesOnlyCseRecords) {
  // Noise is in microvolts: 250 adds 0.25 mV, so 1 mV is sent as 2048 + 1.25 * 400 = 2548 instead
  // of 2448.
  g_NoiseData[7] = 250;
  g_nNoiseCurrent = 7;
  g_NoiseOn = 1;
  EXPECT_EQ(DAC(1.0, 0), 2548) << "converted as 1.25 mV";
  g_NoiseOn = 0;
  EXPECT_EQ(DAC(1.0, 0), 2448);
  g_NoiseOn = 1;
  g_WaveformType = WT_MIT;
  EXPECT_EQ(DAC(1.0, 0), 2448);
  g_NoiseData[7] = 0;
}

TEST_F(DacTest, LoadDacFileWithoutAFileOrOnASixteenBitDevice) {
  // Set beforehand so that the check below proves the failed load clears the flag rather than
  // finding it already 0.
  g_bDACAvailable = 1;
  // Fifteen bytes are the 14 characters and their terminator.
  memcpy(g_strSerialNumber, "no-such-serial", 15);
  EXPECT_FALSE(LoadDACFile());
  EXPECT_EQ(IsDACFileLoaded(), 0);
  g_nDACBit = 1;
  g_bDACAvailable = 1;
  EXPECT_FALSE(LoadDACFile());
  EXPECT_EQ(IsDACFileLoaded(), 0);
  g_strSerialNumber[0] = '\0';
}

}  // namespace
