// Positions by waveform mode: where a start second lands, where the data ends for the device,
// and the sample a device position stands for (the lead values must follow what is played).
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include "PlaybackState.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

namespace {

class WaveformModesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }
};

TEST_F(WaveformModesTest, StartSecondsOutsideTheDataAreRefused) {
  const struct {
    WaveformType type;
    int rate;
    int count;  // samples; 9.4 s at 360 Hz is 3384
    long long startSecond;
    bool accepted;
    int position;  // samples, or ms for WT_TARNWELL
  } cases[] = {
      {WT_MIT, 360, 3384, 0, true, 0},
      {WT_MIT, 360, 3384, 9, true, 3240},
      {WT_MIT, 360, 3384, 15, false, 0},       // past the end: would play silence
      {WT_MIT, 360, 3384, -3, false, 0},       // before the start
      {WT_MIT, 360, 3384, 4294967, false, 0},  // the product overflows an int
      {WT_CSE, 1000, 5000, 5, false, 0},       // exactly at the end
      {WT_TARNWELL, 360, 3384, 2, true, 2000},
      {WT_TARNWELL, 360, 3384, 10, false, 0},  // 10000 ms >= 9400 ms
  };
  for (const auto& c : cases) {
    LoadConstantSignals(c.type, c.rate, c.count, 0.5);
    int position = -1;
    EXPECT_EQ(StartPositionOf(c.startSecond, &position), c.accepted)
        << c.type << " " << c.startSecond;
    if (c.accepted) {
      EXPECT_EQ(position, c.position) << c.type << " " << c.startSecond;
    }
  }
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 10, 1));
  int position = -1;
  EXPECT_TRUE(StartPositionOf(3600, &position)) << "a generated waveform has no end";
  EXPECT_FALSE(StartPositionOf(-1, &position));
}

TEST_F(WaveformModesTest, MillisecondPositionsEndAtTheRecordsDurationAndMapToItsSamples) {
  LoadConstantSignals(WT_TARNWELL, 360, 3384, 0.5);
  EXPECT_EQ(DeviceSampleRate(), 1000);
  EXPECT_EQ(DeviceEndPosition(), 9400u);
  EXPECT_EQ(SampleIndexOfPosition(2000), 720u) << "second 2 of a 360 Hz record";
  EXPECT_EQ(SampleIndexOfPosition(9399), 3383u);
  LoadConstantSignals(WT_TARNWELL, 250, 501, 0.5);
  EXPECT_EQ(DeviceEndPosition(), 2004u) << "2.004 s: the first millisecond at or past it";

  LoadConstantSignals(WT_MIT, 360, 3384, 0.5);
  EXPECT_EQ(DeviceSampleRate(), 360);
  EXPECT_EQ(DeviceEndPosition(), 3384u);
  EXPECT_EQ(SampleIndexOfPosition(720), 720u);
}

TEST_F(WaveformModesTest, TheCursorLoopsToTheStartOrEnds) {
  uint64_t position = 98;
  EXPECT_FALSE(AdvanceCursor(position, 100, 40, false));
  EXPECT_EQ(position, 99u);
  EXPECT_TRUE(AdvanceCursor(position, 100, 40, false)) << "the end, looping off";
  EXPECT_EQ(position, 40u);
  position = 99;
  EXPECT_FALSE(AdvanceCursor(position, 100, 40, true)) << "looping on: the start follows";
  EXPECT_EQ(position, 40u);
}

}  // namespace
