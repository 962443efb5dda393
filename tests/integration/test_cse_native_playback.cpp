// A CSE DCD record and a native text record played once on the virtual simulator: every slot the
// device plays carries the codes the frame modes predict from the samples the loader stored.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "PredictedFrames.h"
#include "SimulatorFixture.h"
#include "TempDir.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

namespace {

using devsim::MessageKind;
using std::chrono::seconds;

constexpr int kSamplesPerPacket = 250;  // 12-bit device

// A distinct wave per lead (and per block of the DCD file), in microvolts.
int Microvolts(int lead, int i) {
  return static_cast<int>(std::lround(1800.0 * std::sin(0.021 * (lead + 1) * i + lead)));
}

class CseNativePlaybackTest : public SimulatorTest {
 protected:
  devsim::VirtualSimulator& Connect() {
    devsim::Options options;
    options.speed = 4;
    return ConnectSimulator(options);
  }
  void TearDown() override {
    EndLibrarySession();
    RHEOFreeECGHeader(m_header);
    SimulatorTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Plays the loaded record once and checks every slot: the predictions, then the rest of the
  // last packet, every slot of it the last frame.
  static void ExpectPlayedWhole(devsim::VirtualSimulator& simulator,
                                const std::vector<Frame>& predicted) {
    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(30)));
    ExpectPlayedOnce(simulator.PlayedFrames(), predicted, kSamplesPerPacket);
    EXPECT_EQ(simulator.MalformedPackets(), 0u);
  }

  TempDir m_dir{"rheo-cse-native"};
  ECG_HEADER* m_header = nullptr;
};

TEST_F(CseNativePlaybackTest, DcdRecordPlaysDirectAt500SamplesPerSecond) {
  auto& simulator = Connect();
  // 1100 frames: the record ends within a packet. Blocks in lead order I II III, aVR aVL aVF,
  // V1 V2 V3, V4 V5 V6; the loader keeps I, II and V1..V6.
  constexpr int kFrames = 1100;
  std::string image(3000, '\0');
  image.replace(36, 4, std::to_string(kFrames));
  for (int block = 0; block < 4; ++block)
    for (int i = 0; i < kFrames; ++i)
      for (int k = 0; k < 3; ++k) {
        const auto word = static_cast<uint16_t>(Microvolts(block * 3 + k, i));
        image.push_back(static_cast<char>(word >> 8));
        image.push_back(static_cast<char>(word & 0xFF));
      }
  image.push_back('\0');
  m_header = RHEOLoadDatabaseCSE(Write("W001.DCD", image).c_str());
  ASSERT_NE(m_header, nullptr);
  ASSERT_EQ(g_nSampleCount, static_cast<uint64_t>(kFrames));
  const int storedLead[8] = {0, 1, 6, 7, 8, 9, 10, 11};
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < kFrames; ++i)
      ASSERT_EQ(g_pECGData[j][i], Microvolts(storedLead[j], i) / 1000.0) << j << "," << i;

  ExpectPlayedWhole(simulator, PredictedStoredFrames());
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(simulator.StartCommands()[0].reload, 53615) << "500 samples per second";
}

TEST_F(CseNativePlaybackTest, NativeRecordPlaysInterpolatedAt1000SamplesPerSecond) {
  auto& simulator = Connect();
  // 700 samples at 360/s last 1944.4 ms: the device plays slots 0..1944, one per millisecond.
  constexpr int kSamples = 700;
  constexpr size_t kSlots = 1945;
  const char* labels[8] = {"Lead I", "Lead II", "V1", "V2", "V3", "V4", "V5", "V6"};
  std::string text = "360\n700\nstart\n";
  for (int j : {7, 2, 0, 5, 1, 3, 6, 4}) {  // sections in any order
    text += std::string(labels[j]) + "\n";
    for (int i = 0; i < kSamples; ++i) text += std::to_string(Microvolts(j, i)) + "\n";
  }
  m_header = RHEOLoadDatabaseTarnwell(Write("native.txt", text).c_str());
  ASSERT_NE(m_header, nullptr);
  ASSERT_EQ(g_nSampleCount, static_cast<uint64_t>(kSamples));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < kSamples; ++i)
      ASSERT_EQ(g_pECGData[j][i], Microvolts(j, i) / 1000.0) << j << "," << i;

  std::vector<Frame> predicted(kSlots);
  for (size_t ms = 0; ms < kSlots; ++ms) {
    g_nSampleCurrent = ms;
    PrepareRawData(predicted[ms].data());
  }
  ExpectPlayedWhole(simulator, predicted);
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(simulator.StartCommands()[0].reload, 59615) << "1000 samples per second";
}

}  // namespace
