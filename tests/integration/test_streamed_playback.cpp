// A WFDB record played and previewed from its files (RHEOStreamMITDatabase) against the same record
// loaded into buffers (RHEOLoadMITDatabase): the device gets the same codes slot for slot and the
// preview the same values, from the start and from a later second, once and looping across the
// record's end, for a record in one file, one in two files and one with two samples a frame. The
// records hold what the windows must get right: missing samples at a window's start and at the
// start position (held over from before), a signal with a large offset, and several windows.
// A long record streams with bounded memory, and a preview late in it reads only its windows.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorFixture.h"
#include "TempDir.h"
#include "loaders/MitLoader.h"
#include "playback/RecordHeader.h"
#include "playback/SampleStream.h"
#include "playback/WaveformState.h"

namespace {

using devsim::MessageKind;
using std::chrono::seconds;

constexpr int kRate = 2000;
constexpr int kFrames = 36000;  // 18 s: nine windows of 4096 frames
constexpr int kMissing = -32768;
const char* const kLabels[] = {"I", "II", "V1", "V2"};

// Sample f of signal j: a shape per signal; signal 3 sits 8 mV off zero (its offset is removed);
// missing samples across frame 8192 on signal 1 (the start of window 2, which a looping play from
// second 1 lets go and, after the wrap, reads again from a seek) and around second 1 (the looping start) on
// signal 0.
int Code(int j, int f) {
  if (j == 1 && f >= 8180 && f < 8200) return kMissing;
  if (j == 0 && f >= 1995 && f < 2010) return kMissing;
  const int shape = static_cast<int>(300 * std::sin(f * (j + 1) * 0.01));
  return j == 3 ? 1600 + shape : shape;
}

void PutLe16(std::ofstream& out, int v) {
  out.put(static_cast<char>(v & 0xFF));
  out.put(static_cast<char>((v >> 8) & 0xFF));
}

enum class Layout { OneFile, TwoFiles, TwoSamplesAFrame };

// The record `name` of four signals in format 16, 200 units/mV.
std::string WriteRecord(const TempDir& dir, const std::string& name, Layout layout, int frames) {
  std::ofstream header(dir.File(name + ".hea"));
  header << name << " 4 " << kRate << ' ' << frames << '\n';
  for (int j = 0; j < 4; ++j) {
    const std::string file = layout == Layout::TwoFiles && j >= 2 ? name + "b.dat" : name + ".dat";
    const std::string format = layout == Layout::TwoSamplesAFrame && j == 2 ? "16x2" : "16";
    header << file << ' ' << format << " 200 16 0 0 0 0 " << kLabels[j] << '\n';
  }
  std::ofstream a(dir.File(name + ".dat"), std::ios::binary);
  std::ofstream b;
  if (layout == Layout::TwoFiles) b.open(dir.File(name + "b.dat"), std::ios::binary);
  for (int f = 0; f < frames; ++f) {
    for (int j = 0; j < 4; ++j) {
      std::ofstream& out = layout == Layout::TwoFiles && j >= 2 ? b : a;
      PutLe16(out, Code(j, f));
      if (layout == Layout::TwoSamplesAFrame && j == 2) PutLe16(out, Code(j, f) + 10);
    }
  }
  return dir.File(name + ".hea");
}

std::vector<std::array<double, 12>> g_preview;
void KeepPreview(double, double* values, bool last) {
  if (last) return;
  std::array<double, 12> row;
  for (int k = 0; k < 12; ++k) row[k] = values[k];
  g_preview.push_back(row);
}

class StreamedPlaybackTest : public SimulatorTest {
 protected:
  void TearDown() override {
    EndLibrarySession();
    RHEOFreeECGHeader(m_header);
    m_header = nullptr;
    SimulatorTest::TearDown();
  }
  void Load(const std::string& path, bool streamed) {
    RHEOFreeECGHeader(m_header);
    m_header = RHEOLoadMITHeader(path.c_str());
    ASSERT_NE(m_header, nullptr);
    ASSERT_TRUE(streamed ? RHEOStreamMITDatabase(m_header) : RHEOLoadMITDatabase(m_header));
    CAutoCriticalSection lock(g_CriticalSection);
    ASSERT_EQ(g_pSampleStream != nullptr, streamed);
    ASSERT_EQ(SampleBufferBytes() == 0, streamed);
  }
  // The slots the device played: the whole record, or with looping `slots` of them.
  std::vector<devsim::Frame> Play(devsim::VirtualSimulator& simulator, int start, bool loop,
                                  size_t slots) {
    const size_t earlier = simulator.PlayedFrames().size();
    const uint64_t stops = simulator.Count(MessageKind::Stop);
    RHEOEnableLoop(loop);
    EXPECT_TRUE(RHEOOutputWaveform(start, nullptr, nullptr));
    if (loop) {
      EXPECT_TRUE(simulator.WaitForSamplesPlayed(simulator.SamplesPlayed() + slots, seconds(60)));
      RHEOStopOutput();
    }
    // Both stop commands in, so that the next play counts only its own.
    EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(60)))
        << (loop ? "stopped" : "ends by itself");
    RHEOEnableLoop(false);
    const std::vector<devsim::Frame> all = simulator.PlayedFrames();
    std::vector<devsim::Frame> played(all.begin() + static_cast<long>(earlier), all.end());
    if (played.size() > slots) played.resize(slots);
    return played;
  }
  std::vector<std::array<double, 12>> Preview(int start, int length) {
    g_preview.clear();
    EXPECT_TRUE(RHEOGetWaveformSignal(start, length, KeepPreview));
    return g_preview;
  }
  ECG_HEADER* m_header = nullptr;
  TempDir m_dir;
};

class StreamedLayoutTest : public StreamedPlaybackTest,
                          public ::testing::WithParamInterface<Layout> {};

TEST_P(StreamedLayoutTest, StreamedAndBufferedRecordsPlayAndPreviewTheSame) {
  devsim::Options options;
  options.speed = 16;
  auto& simulator = ConnectSimulator(options);
  // Looping plays are stopped after `slots` (the library's own clock, which ends a play that
  // does not loop, runs in real time): from the start across the end, from second 1 across the
  // end and the record again, and from second 16 to the end once.
  const struct {
    int start;
    bool loop;
    size_t slots;
  } plays[] = {{0, true, kFrames + 4000}, {1, true, 2 * (kFrames - kRate)}, {16, false, 4000}};
  const std::string path = WriteRecord(m_dir, "rec", GetParam(), kFrames);
  for (const auto& play : plays) {
    SCOPED_TRACE("from second " + std::to_string(play.start) + (play.loop ? ", looping" : ""));
    const size_t slots = play.slots;
    Load(path, false);
    const auto buffered = Play(simulator, play.start, play.loop, slots);
    const auto bufferedPreview = Preview(play.start, 2);
    Load(path, true);
    const auto streamed = Play(simulator, play.start, play.loop, slots);
    const auto streamedPreview = Preview(play.start, 2);
    ASSERT_GE(buffered.size(), slots);
    ASSERT_EQ(streamed.size(), buffered.size());
    for (size_t i = 0; i < buffered.size(); ++i)
      ASSERT_EQ(streamed[i], buffered[i]) << "slot " << i;
    ASSERT_EQ(streamedPreview.size(), 2u * kRate);
    EXPECT_EQ(streamedPreview, bufferedPreview);
  }
}

std::string LayoutName(const ::testing::TestParamInfo<Layout>& info) {
  const char* const names[] = {"OneFile", "TwoFiles", "TwoSamplesAFrame"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamedLayoutTest,
                         ::testing::Values(Layout::OneFile, Layout::TwoFiles,
                                           Layout::TwoSamplesAFrame),
                         LayoutName);

// Above the threshold RHEOLoadMITDatabase streams by itself; a header read from first, one that
// is not the last loaded, or one whose files were replaced since, gets the buffers.
TEST_F(StreamedPlaybackTest, TheStepsStreamOnlyWhatTheyCan) {
  const std::string path = WriteRecord(m_dir, "rec", Layout::OneFile, kFrames);
  const uint64_t threshold = g_nStreamThresholdBytes;
  g_nStreamThresholdBytes = 4 * kFrames * 2 - 1;  // just below the record's codes
  Load(path, true);
  RHEOFreeECGHeader(m_header);
  m_header = RHEOLoadMITHeader(path.c_str());
  ASSERT_TRUE(RHEOLoadMITDatabase(m_header));
  EXPECT_NE(g_pSampleStream, nullptr) << "above the threshold";
  g_nStreamThresholdBytes = threshold;

  ECG_HEADER* other = RHEOLoadMITHeader(WriteRecord(m_dir, "other", Layout::OneFile, 100).c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(RHEOStreamMITDatabase(m_header)) << "not the current record: buffered";
  EXPECT_EQ(g_pSampleStream, nullptr);
  double frame[4];
  ASSERT_EQ(WFDBNextSample(GetWFDBHeader(other), frame, 1), 1);
  EXPECT_TRUE(RHEOStreamMITDatabase(other)) << "read from: buffered, from where it stands";
  EXPECT_EQ(g_pSampleStream, nullptr);
  EXPECT_EQ(g_nSampleCount, 100u);
  RHEOFreeECGHeader(other);

  // A signal file put in the record's place after the header step is not the one the host's
  // header holds open: the samples come from that one, buffered.
  RHEOFreeECGHeader(m_header);
  m_header = RHEOLoadMITHeader(path.c_str());
  ASSERT_NE(m_header, nullptr);
  const std::string swapped = WriteRecord(m_dir, "swap", Layout::OneFile, kFrames);
  std::filesystem::rename(m_dir.File("swap.dat"), m_dir.File("rec.dat"));
  EXPECT_TRUE(RHEOStreamMITDatabase(m_header));
  EXPECT_EQ(g_pSampleStream, nullptr);
  EXPECT_EQ(SampleBufferBytes(), 4u * kFrames * sizeof(int16_t));
}

// A header may claim any rate: a window stays within 4 MiB (here a sparse file of 2^27 frames
// at 10^9 frames a second, whose second-long window would take 2 GB).
TEST_F(StreamedPlaybackTest, AWindowStaysSmallWhateverTheHeaderClaims) {
  std::ofstream(m_dir.File("fast.hea")) << "fast 1 1000000000 134217728\nfast.dat 16 200 16 0 0 0 0 I\n";
  std::ofstream(m_dir.File("fast.dat"), std::ios::binary).put('\0');
  std::filesystem::resize_file(m_dir.File("fast.dat"), uint64_t{1} << 28);
  Load(m_dir.File("fast.hea"), true);
  EXPECT_LE(g_pSampleStream->WindowFrames() * sizeof(int16_t), uint64_t{4} << 20);
  g_preview.clear();
  ASSERT_TRUE(RHEOGetWaveformSignal(0, 0, KeepPreview));
}

// A long record: nothing held but a few windows while it plays across its end, and a preview of
// 10 s near its end reads those seconds' windows, not the record.
TEST_F(StreamedPlaybackTest, ALongRecordStreamsWithBoundedMemory) {
  const char* hours = std::getenv("DAY_HOURS");
  const double length = hours != nullptr ? std::atof(hours) : 0.05;  // make check: 3 minutes
  const int frames = static_cast<int>(length * 3600 * kRate);
  const std::string path = WriteRecord(m_dir, "long", Layout::OneFile, frames);
  Load(path, true);
  CSampleStream* stream = g_pSampleStream.get();
  const uint64_t window = stream->WindowFrames();
  const uint64_t before = stream->FramesRead();
  const int from = frames / kRate - 15;  // hour 23 of a day, scaled down
  ASSERT_EQ(Preview(from, 10).size(), 10u * kRate);
  // The windows the 10 s fall into, each read once.
  EXPECT_LE(stream->FramesRead() - before, (10 * kRate / window + 2) * window);

  devsim::Options options;
  options.speed = 8;
  auto& simulator = ConnectSimulator(options);
  RHEOEnableLoop(true);
  ASSERT_TRUE(RHEOOutputWaveform(frames / kRate - 5, nullptr, nullptr));
  uint64_t most = 0;
  while (simulator.SamplesPlayed() < 8 * kRate) {
    most = std::max(most, stream->HeldBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RHEOStopOutput();
  // The play cursor's windows, those ahead, the start's and the output-signal thread's.
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 10 * window * 4 * sizeof(int16_t));
  EXPECT_EQ(SampleBufferBytes(), 0u);
}

}  // namespace
