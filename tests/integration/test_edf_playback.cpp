// An EDF file end to end: an eight-lead EDF file loaded with LoadDatabaseEDF and the host's
// RHEOLoadMITDatabase, played on the virtual simulator under each EDF type, every played slot
// against the codes the EDF frame mode gives for its samples (I and II held, each chest channel
// its lead as recorded plus the Wilson term, divided by 1.665; V5 and V6 only under
// WT_EDF_8LEAD), the whole record once.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "TempDir.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

namespace {

namespace fs = std::filesystem;
using devsim::MessageKind;
using std::chrono::seconds;
using Frame = std::array<int, 8>;

constexpr double kTerminalThird = 0.33333333333;
constexpr double kEdfOutputStageDivisor = 1.665;
constexpr size_t kSamplesPerPacket = 250;  // 12-bit device
constexpr int kRate = 250;
constexpr int kRecords = 4;  // one-second data records
constexpr double kGain = 409.5;  // digital -2048..2047 for -5..5 mV

// Signals labelled I, II, V1..V6 in this order, so that lead L plays signal L.
const char* const kLabels[8] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};

int Digital(int signal, int sample) {
  const double t = static_cast<double>(sample) / kRate;
  return static_cast<int>(std::lround(kGain * (0.4 + 0.15 * signal) *
                                      std::sin(2 * M_PI * (1.0 + 0.5 * signal) * t + signal)));
}

std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

void WriteEdf(const std::string& path) {
  std::string bytes = Field("0", 8) + Field("p", 80) + Field("r", 80) + Field("01.01.26", 8) +
                      Field("00.00.00", 8) + Field(std::to_string(256 * 9), 8) + Field("", 44) +
                      Field(std::to_string(kRecords), 8) + Field("1", 8) + Field("8", 4);
  for (const char* label : kLabels) bytes += Field(label, 16);
  const std::vector<std::pair<std::string, size_t>> fields = {
      {"t", 80}, {"mV", 8}, {"-5", 8}, {"5", 8}, {"-2048", 8}, {"2047", 8},
      {"f", 80}, {std::to_string(kRate), 8}, {"", 32}};
  for (const auto& [text, width] : fields) {
    for (int j = 0; j < 8; ++j) bytes += Field(text, width);
  }
  for (int record = 0; record < kRecords; ++record) {
    for (int j = 0; j < 8; ++j) {
      for (int s = 0; s < kRate; ++s) {
        const int v = Digital(j, record * kRate + s);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
      }
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// The codes of every loaded sample under the EDF frame mode; chest leads from `chestLimit` up
// play as 0.
std::vector<Frame> Predict(int chestLimit) {
  std::vector<Frame> frames(g_nSampleCount);
  for (uint64_t i = 0; i < g_nSampleCount; ++i) {
    const double leadI = AdjustVoltage(SampleValue(LEAD_I, i));
    const double leadII = AdjustVoltage(SampleValue(LEAD_II, i));
    const double terminal = kTerminalThird * (leadI + leadII);
    frames[i][0] = DAC(leadI, 0);
    frames[i][1] = DAC(leadII, 1);
    for (int k = 2; k < 8; ++k) {
      const int lead = 9 - k;
      const double v = lead < chestLimit ? SampleValue(lead, i) : 0.0;
      frames[i][k] = DAC((v + terminal) / kEdfOutputStageDivisor, k);
    }
  }
  return frames;
}

class EdfPlaybackTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // The repository folder lies in the working directory.
    m_previous = fs::current_path();
    fs::current_path(m_dir.Path());
    WriteEdf(m_dir.File("leads.edf"));
  }
  void TearDown() override {
    RHEOStopOutput();
    RHEOFreeECGHeader(m_header);
    RHEOFree();
    fs::current_path(m_previous);
    SimulatorTest::TearDown();
  }

  void PlaysItsSamples(WaveformType type) {
    devsim::Options options;
    options.speed = 4;
    auto& simulator = StartSimulator(0, options);
    ASSERT_TRUE(RHEOConnect(0, 5000));
    m_header = LoadDatabaseEDF(m_dir.File("leads.edf").c_str(), type);
    ASSERT_NE(m_header, nullptr);
    ASSERT_TRUE(RHEOLoadMITDatabase(m_header));
    ASSERT_EQ(g_WaveformType, type);
    ASSERT_EQ(g_nSampleRate, kRate);
    ASSERT_EQ(g_nSampleCount, static_cast<uint64_t>(kRecords * kRate));
    for (int j = 0; j < 8; ++j) {
      ASSERT_EQ(g_ECGMappingLead[j].load(), j) << kLabels[j];
      for (int i = 0; i < kRecords * kRate; i += 13) {
        ASSERT_NEAR(SampleValue(j, i), Digital(j, i) / kGain, 1e-9) << kLabels[j] << " " << i;
      }
    }

    const std::vector<Frame> predicted = Predict(type == WT_EDF_8LEAD ? 8 : 6);
    if (type == WT_EDF_8LEAD) {
      // The V5 and V6 channels carry those leads' samples, not only the Wilson term.
      const std::vector<Frame> withoutV5V6 = Predict(6);
      size_t differing = 0;
      for (size_t i = 0; i < predicted.size(); ++i) differing += predicted[i] != withoutV5V6[i];
      ASSERT_GT(differing, predicted.size() / 2);
    }

    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(30))) << "ends by itself";
    ASSERT_EQ(simulator.StartCommands().size(), 1u);
    EXPECT_EQ(simulator.MalformedPackets(), 0u);
    const std::vector<Frame> played = simulator.PlayedFrames();
    const size_t packets = (predicted.size() + kSamplesPerPacket - 1) / kSamplesPerPacket;
    ASSERT_EQ(played.size(), packets * kSamplesPerPacket) << "the whole record, nothing more";
    for (size_t i = 0; i < predicted.size(); ++i) ASSERT_EQ(played[i], predicted[i]) << "slot " << i;
  }

  TempDir m_dir;
  fs::path m_previous;
  ECG_HEADER* m_header = nullptr;
};

TEST_F(EdfPlaybackTest, EightLeadTypePlaysEveryLead) { PlaysItsSamples(WT_EDF_8LEAD); }

TEST_F(EdfPlaybackTest, SixLeadTypeLeavesOutV5AndV6) { PlaysItsSamples(WT_EDF_6LEAD); }

}  // namespace
