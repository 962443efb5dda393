// A WFDB record end to end: s0010_re loaded through the two exports and played on the virtual
// simulator, every played slot against the codes its loaded samples give (I and II direct, each
// chest channel its lead plus the Wilson term, scaled for the output stage), the whole record
// once; and a lead remapped while the record plays.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"
#include "Recordings.h"

namespace {

using devsim::MessageKind;
using std::chrono::seconds;
using Frame = std::array<int, 8>;
using Sources = std::array<int, 8>;  // signal feeding each output lead I, II, V1..V6

constexpr double kTerminalThird = 0.33333333333;
constexpr double kOutputStageGain = 0.592731022038923;
constexpr size_t kSamplesPerPacket = 250;  // 12-bit device
const std::string kRecord = std::string(RHEO_DATA_DIR) + "/s0010_re.hea";
// Signals i, ii, iii, avr, avl, avf, v1..v6: the labels give I, II and V1..V6.
constexpr Sources kLabelSources = {0, 1, 6, 7, 8, 9, 10, 11};

// The eight codes of every loaded sample when lead L plays signal sources[L]. Channel k carries
// I, II, then V6 down to V1.
std::vector<Frame> Predict(const Sources& sources) {
  std::vector<Frame> frames(g_nSampleCount);
  for (uint64_t i = 0; i < g_nSampleCount; ++i) {
    const auto held = [&](int lead) { return AdjustVoltage(SampleValue(sources[lead], i)); };
    const double leadI = held(LEAD_I), leadII = held(LEAD_II);
    const double terminal = kTerminalThird * (leadI + leadII);
    frames[i][0] = DAC(leadI, 0);
    frames[i][1] = DAC(leadII, 1);
    for (int k = 2; k < 8; ++k) frames[i][k] = DAC((held(9 - k) + terminal) * kOutputStageGain, k);
  }
  return frames;
}

class MitPlaybackTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    RHEO_SKIP_WITHOUT_RECORDING(kRecord);
  }
  void TearDown() override {
    EndLibrarySession();
    RHEOFreeECGHeader(m_header);
    SimulatorTest::TearDown();
  }
  devsim::VirtualSimulator& ConnectAndLoad() {
    devsim::Options options;
    options.speed = 8;
    auto& simulator = ConnectSimulator(options);
    m_header = RHEOLoadMITHeader(kRecord.c_str());
    EXPECT_NE(m_header, nullptr);
    EXPECT_TRUE(RHEOLoadMITDatabase(m_header));
    return simulator;
  }
  ECG_HEADER* m_header = nullptr;
};

TEST_F(MitPlaybackTest, RecordPlaysOnceChannelByChannel) {
  auto& simulator = ConnectAndLoad();
  ASSERT_NE(m_header, nullptr);
  ASSERT_EQ(g_nSampleCount, 38400u);
  const std::vector<Frame> predicted = Predict(kLabelSources);
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(60))) << "ends by itself";

  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(simulator.StartCommands()[0].reload, 59615) << "1000 samples per second";
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  // Every sample once, in order; then the rest of the last packet, every slot the last frame.
  const std::vector<Frame> played = simulator.PlayedFrames();
  const size_t packets = (predicted.size() + kSamplesPerPacket - 1) / kSamplesPerPacket;
  ASSERT_EQ(played.size(), packets * kSamplesPerPacket);
  for (size_t i = 0; i < predicted.size(); ++i) ASSERT_EQ(played[i], predicted[i]) << "slot " << i;
  for (size_t i = predicted.size(); i < played.size(); ++i)
    ASSERT_EQ(played[i], predicted.back()) << "padding slot " << i;
}

TEST_F(MitPlaybackTest, RemappedLeadChangesItsChannelWhilePlaying) {
  auto& simulator = ConnectAndLoad();
  ASSERT_NE(m_header, nullptr);
  Sources remapped = kLabelSources;
  remapped[LEAD_V1] = 2;  // iii instead of v1: only channel 7 changes
  const std::vector<Frame> before = Predict(kLabelSources);
  const std::vector<Frame> after = Predict(remapped);

  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(5000, seconds(30)));
  const uint64_t playedBefore = simulator.SamplesPlayed();
  m_header->Leads[6].Mapping = LEAD_NONE;
  m_header->Leads[2].Mapping = LEAD_V1;
  RHEOUpdateECGHeaderMappingLead(m_header);
  const uint64_t playedAfter = simulator.SamplesPlayed();
  EXPECT_TRUE(RHEOIsOutputting()) << "the remap does not stop the output";
  EXPECT_EQ(g_ECGMappingLead[LEAD_V1].load(), 2);
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(playedAfter + 5000, seconds(30)));
  RHEOStopOutput();

  // The old mapping up to one slot, the new one from there on. Frames prepared before the call
  // may still be on their way: at most the device's FIFO of two packets and one in transit.
  const std::vector<Frame> played = simulator.PlayedFrames();
  ASSERT_LE(played.size(), before.size());
  size_t change = 0;
  while (change < played.size() && played[change] == before[change]) ++change;
  EXPECT_GE(change, playedBefore) << "slots already played cannot change";
  EXPECT_LE(change, playedAfter + 3 * kSamplesPerPacket);
  ASSERT_LT(change, played.size()) << "the new mapping never played";
  for (size_t i = change; i < played.size(); ++i) ASSERT_EQ(played[i], after[i]) << "slot " << i;
}

}  // namespace
