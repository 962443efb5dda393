// Tests of the noise-stress-test loaders: the mix of 100s and a noise record loaded as an MIT
// record with its samples, the temporary record's private folder removed from /tmp, a new
// temporary name per call, and the failures. The loaders' temporary names live in the shared /tmp: each test
// holds the temporary-names lock while it runs, so that it sees only the names it made.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "TemporaryNamesLock.h"
#include "loaders/MitLoader.h"
#include "loaders/NoiseTestLoader.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"
#include "wfdb/Nst.h"
#include "wfdb/Record.h"
#include "Recordings.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = RHEO_DATA_DIR;

// The names in /tmp that the loaders make: "rheo" and six characters, with or without the
// extensions of a record's files.
std::set<std::string> TemporaryNames() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename();
    if (name.rfind("rheo", 0) == 0 && name.find('-') == std::string::npos) names.insert(name);
  }
  return names;
}

bool IsTemporaryName(const std::string& name) {
  return name.size() == 10 && name.rfind("rheo", 0) == 0 &&
         name.find_first_of("-./") == std::string::npos;
}

// Another local user: watches /tmp and, at every other new temporary name, plants files at the
// names of its record before the loader writes them. They take turns: a link to the victim at
// NAME.dat and a FIFO at NAME.hea, or a FIFO at NAME.dat and a file of its own at NAME.hea.
class TemporaryFolderAttacker {
 public:
  explicit TemporaryFolderAttacker(std::string victim) : m_victim(std::move(victim)) {
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) inotify_add_watch(m_inotify, "/tmp", IN_CREATE);
    m_thread = std::thread([this] { Run(); });
  }
  ~TemporaryFolderAttacker() {
    m_stop = true;
    m_thread.join();
    if (m_inotify >= 0) close(m_inotify);
    std::error_code ignored;
    for (const std::string& path : m_planted) fs::remove(path, ignored);
  }
  bool Watching() const { return m_inotify >= 0; }
  int Attacked() const { return m_attacked.load(); }
  // The files of its own, with what they hold.
  std::vector<std::pair<std::string, std::string>> OwnFiles() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_own;
  }

 private:
  void Run() {
    int seen = 0;
    alignas(inotify_event) char events[4096];
    while (!m_stop) {
      pollfd fd{m_inotify, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const ssize_t got = read(m_inotify, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (IsTemporaryName(name) && seen++ % 2 == 0) Plant("/tmp/" + name);
      }
    }
  }
  void Plant(const std::string& base) {
    const bool linkFirst = m_attacked++ % 2 == 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (linkFirst) {
      if (symlink(m_victim.c_str(), (base + ".dat").c_str()) == 0)
        m_planted.push_back(base + ".dat");
      if (mkfifo((base + ".hea").c_str(), 0666) == 0) m_planted.push_back(base + ".hea");
    } else {
      if (mkfifo((base + ".dat").c_str(), 0666) == 0) m_planted.push_back(base + ".dat");
      FILE* own = std::fopen((base + ".hea").c_str(), "wx");
      if (own != nullptr) {
        std::fputs("nobody's", own);
        std::fclose(own);
        m_planted.push_back(base + ".hea");
        m_own.emplace_back(base + ".hea", "nobody's");
      }
    }
  }

  const std::string m_victim;
  int m_inotify = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_attacked{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_planted;
  std::vector<std::pair<std::string, std::string>> m_own;
  std::thread m_thread;
};

// A two-signal noise record at 360 Hz, ten seconds of a small pseudo-random walk.
void WriteNoise(const std::string& base) {
  std::ofstream header(base + ".hea");
  header << "noise 2 360 3600\nnoise.dat 16 200 12 0 0 0 0 n0\nnoise.dat 16 200 12 0 0 0 0 n1\n";
  std::ofstream data(base + ".dat", std::ios::binary);
  unsigned state = 5;
  for (int k = 0; k < 3600 * 2; ++k) {
    state = state * 1664525u + 1013904223u;
    const int v = static_cast<int>((state >> 16) % 41) - 20;
    data.put(static_cast<char>(v & 0xFF));
    data.put(static_cast<char>((v >> 8) & 0xFF));
  }
}

class NoiseTestLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lock.Held());
    m_before = TemporaryNames();
    ResetPlaybackState();
    NSTResetNoise();
    WriteNoise(m_dir.File("noise"));
  }
  void TearDown() override {
    for (ECG_HEADER* header : m_headers) RHEOFreeECGHeader(header);
    NSTResetNoise();
    ResetPlaybackState();
    // The loaders leave nothing in /tmp: no record, no folder, no reservation of a name.
    for (const std::string& name : NewNames()) {
      ADD_FAILURE() << name << " was left in /tmp";
      std::error_code error;
      fs::remove_all("/tmp/" + name, error);
    }
  }
  std::set<std::string> NewNames() const {
    std::set<std::string> names;
    for (const std::string& name : TemporaryNames()) {
      if (m_before.count(name) == 0) names.insert(name);
    }
    return names;
  }
  ECG_HEADER* Keep(ECG_HEADER* header) {
    if (header != nullptr) m_headers.push_back(header);
    return header;
  }

  TemporaryNamesLock m_lock;
  std::set<std::string> m_before;
  TempDir m_dir;
  std::vector<ECG_HEADER*> m_headers;
};

TEST_F(NoiseTestLoaderTest, MixedRecordLoadsWithItsSamples) {
  RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
  ECG_HEADER* header =
      Keep(LoadDatabaseNoiseTest((kDataDir + "/100s").c_str(), m_dir.File("noise").c_str(), 6));
  ASSERT_NE(header, nullptr);
  const std::string name = header->RecordName;
  EXPECT_EQ(name.rfind("rheo", 0), 0u);
  EXPECT_EQ(name.size(), 10u);
  EXPECT_EQ(long{header->NumberOfSignals}, 2);
  EXPECT_STREQ(header->Leads[0].Label, "MLII");
  EXPECT_STREQ(header->Leads[1].Label, "V5");
  EXPECT_EQ(header->Leads[0].Mapping, LEAD_II);
  EXPECT_EQ(g_WaveformType, WT_MIT);
  EXPECT_EQ(g_nSampleRate, 360);
  ASSERT_EQ(g_nSampleCount, 21600u);
  EXPECT_TRUE(NewNames().empty()) << "the temporary record's folder is removed with it";

  // One minute is all lead-in: the clean signal, shifted by its baseline and then centred by the
  // MIT loader, so every sample differs from the first by the original's difference / 200.
  std::string path = kDataDir + "/100s.hea";
  WFDB_HEADER* original = WFDBReadHeader(path.data());
  ASSERT_NE(original, nullptr);
  ASSERT_TRUE(WFDBLoadSignal(kDataDir.c_str(), original));
  std::vector<int> adc(21600 * 2);
  ASSERT_EQ(GetSignalHandler(original)->NextSampleEx(original, adc.data(), 21600), 21600);
  WFDBFreeHeader(original);
  for (size_t j = 0; j < 2; ++j) {
    for (size_t k = 0; k < 21600; ++k) {
      ASSERT_NEAR(SampleValue(j, k) - SampleValue(j, 0), (adc[k * 2 + j] - adc[j]) / 200.0, 1e-9)
          << "signal " << j << " sample " << k;
    }
  }
}

TEST_F(NoiseTestLoaderTest, EachCallUsesANewTemporaryRecord) {
  RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
  std::string signal = kDataDir + "/100s", noise = m_dir.File("noise");
  WFDBNoiseTestExSetSignal(signal.data());
  WFDBNoiseTestExAddNoise(noise.data(), 6.0);
  WFDBNoiseTestExAddNoise(noise.data(), 12.0);
  ECG_HEADER* first = Keep(LoadDatabaseNoiseTest());
  ECG_HEADER* second = Keep(LoadDatabaseNoiseTest());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STRNE(first->RecordName, second->RecordName);
  for (const ECG_HEADER* header : {first, second}) {
    const std::string name = header->RecordName;
    EXPECT_FALSE(fs::exists("/tmp/" + name + ".hea")) << name;
    EXPECT_FALSE(fs::exists("/tmp/" + name + ".dat")) << name;
  }
  // The settings stay for later runs.
  EXPECT_EQ(g_vecNoiseItem.size(), 2u);
  EXPECT_EQ(g_strSignalFilePath, signal);
}

// Whatever is planted at the names beside the temporary record's folder is neither written nor
// waited on, and every load still succeeds.
TEST_F(NoiseTestLoaderTest, FilesPlantedAtTemporaryNamesAreNeverUsed) {
  RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
  const std::string victim = m_dir.File("victim");
  std::ofstream(victim) << "root's file";
  std::string signal = kDataDir + "/100s", noise = m_dir.File("noise");
  WFDBNoiseTestExSetSignal(signal.data());
  WFDBNoiseTestExAddNoise(noise.data(), 12.0);

  constexpr int kLoads = 8;
  std::vector<ECG_HEADER*> loaded;
  {
    TemporaryFolderAttacker attacker(victim);
    ASSERT_TRUE(attacker.Watching());
    auto loads = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLoads; ++i) {
        loaded.push_back(i % 2 == 0 ? LoadDatabaseNoiseTest(signal.c_str(), noise.c_str(), 6)
                                    : LoadDatabaseNoiseTest());
      }
    });
    if (loads.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "a load is waiting on a planted file";
      std::fflush(nullptr);
      _exit(1);  // the blocked thread cannot be joined
    }
    EXPECT_GE(attacker.Attacked(), kLoads / 2) << "the attacker was too slow to test anything";
    for (const auto& [path, text] : attacker.OwnFiles()) {
      std::ifstream file(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), text) << path;
    }
  }
  for (ECG_HEADER* header : loaded) {
    EXPECT_NE(Keep(header), nullptr);
  }
  std::ifstream file(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "root's file");
}

// Each load once left an empty file reserving its name in /tmp; a hundred loads leave /tmp's
// temporary names as they were.
TEST_F(NoiseTestLoaderTest, RepeatedLoadsLeaveNoEntriesInTheTemporaryFolder) {
  const size_t before = TemporaryNames().size();
  std::string noise = m_dir.File("noise");  // as signal and as noise: no recording needed
  for (int i = 0; i < 100; ++i) {
    ECG_HEADER* header = LoadDatabaseNoiseTest(noise.c_str(), noise.c_str(), 6);
    ASSERT_NE(header, nullptr) << "load " << i << ": " << RHEOGetLastError();
    RHEOFreeECGHeader(header);
  }
  EXPECT_EQ(TemporaryNames().size(), before);
}

std::vector<double> g_previewed;
void KeepPreviewed(double, double* values, bool last) {
  if (!last) g_previewed.insert(g_previewed.end(), values, values + 12);
}

// A mix above the stream threshold plays from its temporary files, which are gone by then: the
// loader's readers hold them open. Its samples are the buffered mix's.
TEST_F(NoiseTestLoaderTest, AMixAboveTheThresholdStreamsFromItsRemovedFiles) {
  const std::string noise = m_dir.File("noise");
  auto preview = [] {
    // The noise's labels name no lead: the two signals are put on I and II.
    g_ECGMappingLead[LEAD_I] = 0;
    g_ECGMappingLead[LEAD_II] = 1;
    g_previewed.clear();
    EXPECT_TRUE(GetWaveformSignal(0, 10, KeepPreviewed));
    return g_previewed;
  };
  ASSERT_NE(Keep(LoadDatabaseNoiseTest(noise.c_str(), noise.c_str(), 6)), nullptr);
  ASSERT_EQ(g_pSampleStream, nullptr);
  const std::vector<double> buffered = preview();
  const uint64_t threshold = g_nStreamThresholdBytes;
  g_nStreamThresholdBytes = 0;
  ECG_HEADER* streamed = Keep(LoadDatabaseNoiseTest(noise.c_str(), noise.c_str(), 6));
  g_nStreamThresholdBytes = threshold;
  ASSERT_NE(streamed, nullptr);
  EXPECT_NE(g_pSampleStream, nullptr);
  EXPECT_EQ(SampleBufferBytes(), 0u);
  EXPECT_TRUE(NewNames().empty()) << "the temporary record is removed";
  ASSERT_EQ(buffered.size(), 3600u * 12);
  EXPECT_EQ(preview(), buffered);
}

TEST_F(NoiseTestLoaderTest, FailedMixesLoadNothing) {
  ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
  const WaveformType before = g_WaveformType;
  const uint64_t count = g_nSampleCount;

  std::string signal = m_dir.File("noise");  // any readable record will do as the signal
  WFDBNoiseTestExSetSignal(signal.data());
  WFDBNoiseTestExResetNoise();
  EXPECT_EQ(Keep(LoadDatabaseNoiseTest()), nullptr);
  EXPECT_EQ(Keep(LoadDatabaseNoiseTest(m_dir.File("missing").c_str(), m_dir.File("noise").c_str(),
                                       6)),
            nullptr);
  EXPECT_EQ(Keep(LoadDatabaseNoiseTest(m_dir.File("noise").c_str(), m_dir.File("missing").c_str(),
                                       6)),
            nullptr);
  EXPECT_EQ(Keep(LoadDatabaseNoiseTest(nullptr, nullptr, 6)), nullptr);
  EXPECT_EQ(g_WaveformType, before);
  EXPECT_EQ(g_nSampleCount, count);
  // No temporary record was written: TearDown finds no new name with an extension.
}

}  // namespace
