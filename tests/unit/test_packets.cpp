// The start command and the data packet: bit planes, sequence numbers, the marker byte, the end
// of the data inside a packet and looping.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <vector>

#include "PlaybackState.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/Generators.h"
#include "playback/Packet.h"
#include "playback/WaveformState.h"

namespace {

using Frame = std::array<int, 8>;

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }

  // Decodes slot j of block b of the packet just built.
  static Frame Slot(int b, int j) {
    const int bytes = g_nDACBit ? 16 : 12;
    const unsigned char* slot = g_nSendPacket + 64 * b + 4 + bytes * j;
    Frame frame{};
    for (int i = 0; i < bytes; ++i)
      for (int c = 0; c < 8; ++c) frame[c] |= ((slot[i] >> c) & 1) << (bytes - 1 - i);
    return frame;
  }
  static Frame CodesOf(double mv) {
    Frame frame{};
    const int code = static_cast<int>(mv / 5 * 2000 + 2048);
    frame.fill(code);
    return frame;
  }
  // A record whose sample i is i / 1000 mV on signals I and II (and 0 on the chest signals).
  static void LoadRamp(int samples) {
    std::vector<std::vector<double>> signals(8, std::vector<double>(samples, 0.0));
    for (int i = 0; i < samples; ++i) signals[0][i] = signals[1][i] = i / 1000.0;
    LoadSignals(WT_CSE, 1000, signals);
  }
};

TEST_F(PacketTest, StartCommandReloadValues) {
  const struct {
    int rate;
    int block;
    WaveformType type;
    unsigned int reload;
  } cases[] = {
      {1000, 1, WT_CSE, 59615}, {500, 1, WT_CSE, 53615},     {360, 1, WT_MIT, 48948},
      {250, 1, WT_AHA, 41615},  {1000, 0, WT_CSE, 59548},    {250, 1, WT_TARNWELL, 59615},
  };
  for (const auto& c : cases) {
    g_bIsISPSupported = c.block;
    g_WaveformType = c.type;
    g_nSampleRate = c.rate;
    unsigned char command[4];
    BuildStartCommand(command);
    EXPECT_EQ(command[0], 0);
    EXPECT_EQ(command[1] * 256u + command[2], c.reload) << c.rate;
    EXPECT_EQ(command[3], 5);
  }
}

TEST_F(PacketTest, SequenceRunsAcrossPacketsAndEveryPacketCarriesTheMarker) {
  ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 1, 1));
  unsigned char sequence = 0;
  int playing = 1;
  for (int packet = 0; packet < 6; ++packet) {
    BuildPacket(sequence, playing);
    for (int b = 0; b < 50; ++b) {
      ASSERT_EQ(g_nSendPacket[64 * b], 0x01);
      ASSERT_EQ(g_nSendPacket[64 * b + 1], (packet * 50 + b) % 256) << packet << " " << b;
      ASSERT_EQ(g_nSendPacket[64 * b + 3], 0);
    }
    EXPECT_EQ(g_nSendPacket[322], 'E');
    EXPECT_TRUE(playing) << "a generated waveform never ends";
  }
  EXPECT_EQ(g_nSampleCurrent, 1500u);
}

TEST_F(PacketTest, DataEndingInsideAPacket) {
  const struct {
    int samples;
    int lastBlock, lastSlot;
  } cases[] = {{100, 19, 4}, {102, 20, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    LoadRamp(c.samples);
    g_nSampleCurrent = 0;
    g_nNoiseCurrent = 9990;
    unsigned char sequence = 0;
    int playing = 1;
    BuildPacket(sequence, playing);
    EXPECT_FALSE(playing);
    // The noise index advances after every sample but the one where the data ends, wrapping at
    // 10000.
    EXPECT_EQ(g_nNoiseCurrent, (9990u + c.samples - 1) % 10000u);
    EXPECT_EQ(Slot(0, 0)[0], 2048);
    const Frame last = Slot(c.lastBlock, c.lastSlot);
    EXPECT_EQ(last[0], static_cast<int>((c.samples - 1) / 1000.0 / 5 * 2000 + 2048));
    // Every slot after it repeats it, those of its own block too: never zero codes.
    for (int slot = c.lastBlock * 5 + c.lastSlot + 1; slot < 250; ++slot)
      ASSERT_EQ(Slot(slot / 5, slot % 5), last) << "slot " << slot;
  }
}

// A native text record plays one slot per millisecond up to the first millisecond at or past its
// duration, and not one more: 9 samples at 250 samples/s last exactly 36 ms, 7 at 300 samples/s
// 23.3 ms, played as 24.
TEST_F(PacketTest, NativeTextDataEndsAtItsDuration) {
  const struct {
    int samples, rate;
    int lastBlock, lastSlot;
  } cases[] = {{9, 250, 7, 0}, {7, 300, 4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<std::vector<double>> signals(8, std::vector<double>(c.samples, 0.0));
    for (int i = 0; i < c.samples; ++i) signals[0][i] = signals[1][i] = 1.0 + i / 1000.0;
    LoadSignals(WT_TARNWELL, c.rate, signals);
    g_nSampleCurrent = 0;
    unsigned char sequence = 0;
    int playing = 1;
    BuildPacket(sequence, playing);
    EXPECT_FALSE(playing);
    const Frame last = Slot(c.lastBlock, c.lastSlot);
    EXPECT_NE(last, Frame{}) << "the last millisecond is played";
    for (int slot = c.lastBlock * 5 + c.lastSlot + 1; slot < 250; ++slot)
      ASSERT_EQ(Slot(slot / 5, slot % 5), last) << "slot " << slot;
  }
}

TEST_F(PacketTest, LoopingContinuesAtTheStartInTheSamePacket) {
  LoadRamp(100);
  g_bPlayLoop = 1;
  g_nStartPosition = 40;
  g_nSampleCurrent = 90;
  unsigned char sequence = 0;
  int playing = 1;
  BuildPacket(sequence, playing);
  EXPECT_TRUE(playing);
  EXPECT_EQ(Slot(1, 4)[0], CodesOf(0.099)[0]) << "slot 9: sample 99";
  EXPECT_EQ(Slot(2, 0)[0], CodesOf(0.040)[0]) << "slot 10: back at sample 40";
}

TEST_F(PacketTest, SixteenBitPacketsCarryOneHundredFiftySamples) {
  g_nDACBit = 1;
  ASSERT_TRUE(LoadWaveform(WAVEFORM_SQUARE, 1, 2));
  unsigned char sequence = 0;
  int playing = 1;
  BuildPacket(sequence, playing);
  EXPECT_EQ(g_nSampleCurrent, 150u);
  EXPECT_EQ(Slot(0, 0)[0], static_cast<int>(1.0 / 5 * 32000 + 32768));
  for (int b = 0; b < 50; ++b)
    for (int i = 52; i < 64; ++i) ASSERT_EQ(g_nSendPacket[64 * b + i], b == 5 && i == 2 ? 'E' : 0);
}

// A packet built ahead is what a build at the request gives, whatever the host changed between
// the two; each change here alters the packet, so a stale one would be caught.
TEST_F(PacketTest, PacketBuiltAheadFollowsWhatChangedBeforeTheRequest) {
  const struct {
    const char* change;
    WaveformType type;
    void (*apply)();
  } cases[] = {
      {"nothing", WT_CSE, [] {}},
      {"looping switched on", WT_CSE, [] { g_bPlayLoop = 1; }},
      {"noise switched on", WT_CSE, [] { g_NoiseOn = 1; }},
      {"range changed", WT_CSE, [] { g_fVoltageRange = 2.0; }},
      {"lead remapped", WT_MIT, [] { g_ECGMappingLead[0] = 2; }},
      {"position moved", WT_CSE, [] { g_nSampleCurrent = 10; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ResetPlaybackState();
    LoadRamp(300);  // the data ends inside the packet that starts at sample 100
    for (int lead = 0; lead < kOutputLeads; ++lead) g_ECGMappingLead[lead] = lead;
    for (int32_t& noise : g_NoiseData) noise = 700;
    g_WaveformType = c.type;
    g_nSampleCurrent = 100;
    CPacketAhead ahead;
    ahead.Prepare(3, 1);
    const std::vector<unsigned char> prepared(g_nSendPacket, g_nSendPacket + kPacketSize);
    EXPECT_EQ(g_nSampleCurrent, 100u) << "the position moves when the packet is taken";
    c.apply();

    const uint64_t from = g_nSampleCurrent;
    unsigned char expectedSequence = 3;
    int expectedPlaying = 1;
    BuildPacket(expectedSequence, expectedPlaying);
    const std::vector<unsigned char> expected(g_nSendPacket, g_nSendPacket + kPacketSize);
    const uint64_t expectedEnd = g_nSampleCurrent, expectedNoise = g_nNoiseCurrent;
    g_nSampleCurrent = from;
    g_nNoiseCurrent = 0;

    unsigned char sequence = 3;
    int playing = 1;
    ahead.Take(sequence, playing);
    EXPECT_EQ(std::vector<unsigned char>(g_nSendPacket, g_nSendPacket + kPacketSize), expected);
    EXPECT_EQ(sequence, expectedSequence);
    EXPECT_EQ(playing, expectedPlaying);
    EXPECT_EQ(g_nSampleCurrent, expectedEnd);
    EXPECT_EQ(g_nNoiseCurrent, expectedNoise);
    if (&c != &cases[0]) {
      EXPECT_NE(prepared, expected) << "the change alters the packet";
    }
  }
}

}  // namespace
