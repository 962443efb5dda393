// Hundreds of load / preview / play / free cycles, every loader in turn, on one virtual simulator;
// the library freed and connected again after each round of loaders, the record tools run every
// few rounds. After the last round the process holds the descriptors and threads it held after the
// first one and, under AddressSanitizer, no more heap (reachable growth counts too) and no leak.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SimulatorFixture.h"
#include "TempDir.h"
#include "TemporaryNamesLock.h"
#include "Recordings.h"

#if defined(__SANITIZE_ADDRESS__)
#define RHEO_LEAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RHEO_LEAK_ASAN 1
#endif
#endif
#ifdef RHEO_LEAK_ASAN
#include <sanitizer/lsan_interface.h>
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtime exports it without shipping the header.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#endif

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kDataDir = RHEO_DATA_DIR;
constexpr uint64_t kPlayedPerCycle = 250;  // one packet of a 12-bit device
// A stop takes the library about a second (the play thread's last wait on a port that stays
// silent), so only every so many cycles play; a prime, so that they move through the loaders.
constexpr int kPlayEvery = 11;
// Heap that may differ between two rounds that end alike: the lead-value queue keeps the index
// it grew to for its longest backlog. Far less than one small record per cycle.
[[maybe_unused]] constexpr long kHeapSlackBytes = 1024;

struct HeaderDeleter {
  void operator()(ECG_HEADER* header) const { RHEOFreeECGHeader(header); }
};
using HeaderPtr = std::unique_ptr<ECG_HEADER, HeaderDeleter>;

// A loader in the cycle: a record loader, which gives a header, or a waveform generator.
struct Loader {
  const char* name;
  std::function<ECG_HEADER*(int cycle)> record;
  std::function<bool(int cycle)> waveform;
};

std::atomic<int> g_previewSamples{0};
std::atomic<int> g_previewEnds{0};
void CountPreview(double, double*, bool last) { ++(last ? g_previewEnds : g_previewSamples); }
std::atomic<uint64_t> g_outputRecords{0};
void CountOutput(double, double, double*, bool) { ++g_outputRecords; }

// ---- What the process holds ---------------------------------------------------------------

std::vector<std::string> Entries(const char* directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename());
  return names;
}

// One line per open descriptor: its number and what it refers to.
std::string DescriptorList() {
  std::string text;
  for (const std::string& name : Entries("/proc/self/fd")) {
    std::error_code error;
    text += "\n  " + name + " " + fs::read_symlink("/proc/self/fd/" + name, error).string();
  }
  return text;
}

// One line per thread: its id and name.
std::string ThreadList() {
  std::string text;
  for (const std::string& name : Entries("/proc/self/task")) {
    std::string comm;
    std::ifstream("/proc/self/task/" + name + "/comm") >> comm;
    text += "\n  " + name + " " + comm;
  }
  return text;
}

size_t OpenDescriptors() { return Entries("/proc/self/fd").size(); }
size_t Threads() { return Entries("/proc/self/task").size(); }

// Library threads are joined before their exports return, but the kernel may list a joined
// thread a moment longer: the fewest seen over a while, or as soon as there are no more than
// `expected`.
size_t SettledThreads(int polls, size_t expected = 0) {
  size_t threads = Threads();
  for (int i = 0; i < polls && threads > expected; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    threads = std::min(threads, Threads());
  }
  return threads;
}

long HeapInUse() {
#ifdef RHEO_LEAK_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return 0;
#endif
}

struct Holdings {
  size_t descriptors, threads;
  long heap;
};

// ---- Records written by the test ----------------------------------------------------------

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void PutLE16(std::string& bytes, int value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>((value >> 8) & 0xFF);
}

int Wave(int signal, int i, double amplitude) {
  return static_cast<int>(std::lround(amplitude * std::sin(0.05 * (signal + 1) * i + signal)));
}

// base.hea and base.dat: two signals I and II at 250/s in format 16.
void WriteMitRecord(const std::string& base, int frames, double amplitude) {
  const std::string name = fs::path(base).filename();
  std::string header = name + " 2 250 " + std::to_string(frames) + "\n";
  for (const char* label : {"I", "II"}) header += name + ".dat 16 200 12 0 0 0 0 " + label + "\n";
  WriteBytes(base + ".hea", header);
  std::string data;
  for (int i = 0; i < frames; ++i)
    for (int j = 0; j < 2; ++j) PutLE16(data, Wave(j, i, amplitude) + (i * 7919 % 13) - 6);
  WriteBytes(base + ".dat", data);
}

// A normal beat every second (annotation code 1, 250 frames apart).
void WriteBeats(const std::string& path, int beats) {
  std::string bytes;
  for (int k = 0; k < beats; ++k) PutLE16(bytes, (1 << 10) | 250);
  PutLE16(bytes, 0);
  WriteBytes(path, bytes);
}

std::string Padded(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// Eight signals I, II, V1..V6 at 250/s in one-second data records, -2048..2047 for -5..5 mV.
void WriteEdf(const std::string& path, int records) {
  const char* labels[8] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
  std::string bytes = Padded("0", 8) + Padded("p", 80) + Padded("r", 80) + Padded("01.01.26", 8) +
                      Padded("00.00.00", 8) + Padded(std::to_string(256 * 9), 8) + Padded("", 44) +
                      Padded(std::to_string(records), 8) + Padded("1", 8) + Padded("8", 4);
  for (const char* label : labels) bytes += Padded(label, 16);
  const std::pair<const char*, size_t> fields[] = {{"t", 80},    {"mV", 8},   {"-5", 8},
                                                    {"5", 8},     {"-2048", 8}, {"2047", 8},
                                                    {"f", 80},    {"250", 8},  {"", 32}};
  for (const auto& [text, width] : fields)
    for (int j = 0; j < 8; ++j) bytes += Padded(text, width);
  for (int record = 0; record < records; ++record)
    for (int j = 0; j < 8; ++j)
      for (int s = 0; s < 250; ++s) PutLE16(bytes, Wave(j, record * 250 + s, 800));
  WriteBytes(path, bytes);
}

// ---- The cycles ----------------------------------------------------------------------------

class LeakCyclesTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // LoadDatabaseEDF converts into a folder of the working directory.
    m_previous = fs::current_path();
    fs::current_path(m_dir.Path());
    fs::create_directory(m_dir.File("out"));
    g_outputRecords = 0;
  }
  void TearDown() override {
    EndLibrarySession();
    StopSimulator();
    fs::current_path(m_previous);
    SimulatorTest::TearDown();
  }

  void Connect() {
    devsim::Options options;
    options.dir = TestLocations::Get().dev;
    options.speed = 8;
    options.keepPlayedFrames = 0;  // its memory would grow with every cycle
    m_simulator = std::make_unique<devsim::VirtualSimulator>(options);
    std::string error;
    ASSERT_TRUE(m_simulator->Start(&error)) << error;
    ASSERT_TRUE(RHEOConnect(0, 5000));
  }
  void StopSimulator() {
    if (m_simulator != nullptr) m_simulator->Stop();
    m_simulator.reset();
  }
  // The same state at the end of every round: library freed, simulator gone, the same waveform
  // in the buffers and no noise records kept by the mix settings.
  void EndRound() {
    EndLibrarySession();
    StopSimulator();
    EXPECT_TRUE(LoadWaveformFixedVoltage(0.5));
    WFDBNoiseTestExResetNoise();
  }

  // Whether the cycle played.
  bool Cycle(const Loader& loader, int cycle) {
    SCOPED_TRACE(std::string(loader.name) + ", cycle " + std::to_string(cycle));
    HeaderPtr header(loader.record ? loader.record(cycle) : nullptr);
    if (loader.record ? header == nullptr : !loader.waveform(cycle)) {
      ADD_FAILURE() << "nothing loaded";
      return false;
    }

    g_previewSamples = 0;
    g_previewEnds = 0;
    EXPECT_TRUE(RHEOGetWaveformSignal(0, 1, CountPreview));
    EXPECT_GT(g_previewSamples.load(), 0);
    EXPECT_EQ(g_previewEnds.load(), 1);
    if (cycle % kPlayEvery != 0) return false;

    const uint64_t played = m_simulator->SamplesPlayed();
    EXPECT_TRUE(RHEOOutputWaveform(0, CountOutput, nullptr));
    EXPECT_TRUE(m_simulator->WaitForSamplesPlayed(played + kPlayedPerCycle, seconds(10)));
    RHEOStopOutput();
    EXPECT_FALSE(RHEOIsOutputting());
    return true;
  }

  // Rounds of one connection each, in which every loader runs `passes` times, with the tools
  // after every toolEvery-th round. The first round warms up (first-use allocations, lazily
  // created state); the holdings after it are the ones every later round must come back to.
  void RunRounds(const std::vector<Loader>& loaders, const std::function<void()>& tools,
                 int rounds, int passes, int toolEvery) {
    Holdings warm{};
    std::vector<int> plays(loaders.size());
    int cycle = 0;
    for (int round = 0; round <= rounds; ++round) {
      Connect();
      if (HasFatalFailure()) return;
      for (int pass = 0; pass < passes; ++pass)
        for (size_t i = 0; i < loaders.size(); ++i) plays[i] += Cycle(loaders[i], cycle++);
      if (HasFailure()) return;  // one failing cycle is enough to read
      if (round % toolEvery == 0) tools();
      if (HasFatalFailure()) return;
      EndRound();
      if (round == 0) warm = {OpenDescriptors(), SettledThreads(30), HeapInUse()};
    }
    for (size_t i = 0; i < loaders.size(); ++i) EXPECT_GT(plays[i], 0) << loaders[i].name;
    EXPECT_GT(g_outputRecords.load(), 0u) << "lead values reached the host";

    EXPECT_EQ(OpenDescriptors(), warm.descriptors) << DescriptorList();
    EXPECT_LE(SettledThreads(500, warm.threads), warm.threads) << ThreadList();
#ifdef RHEO_LEAK_ASAN
    EXPECT_LE(HeapInUse() - warm.heap, kHeapSlackBytes)
        << "heap in use grew over " << rounds << " rounds";
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (above)";
#endif
  }

  std::string File(const std::string& name) const { return m_dir.File(name); }
  // The name a noise-test load reserved in /tmp (an empty file) goes at once: with hundreds of
  // loads they would pile up, and other tests look at such names.
  static ECG_HEADER* DropReservedName(ECG_HEADER* header) {
    std::error_code error;
    if (header != nullptr) fs::remove(std::string("/tmp/") + header->RecordName, error);
    return header;
  }
  // Every other EDF load converts afresh; the others find the converted record.
  static ECG_HEADER* LoadEdf(const std::string& path, int cycle) {
    if (cycle % 2 == 0) {
      std::error_code error;
      fs::remove_all("c:\\Physionet", error);
    }
    return WithSamples(LoadDatabaseEDF(path.c_str(), cycle % 4 < 2 ? WT_EDF_8LEAD : WT_EDF_6LEAD));
  }
  static ECG_HEADER* LoadMit(const std::string& headerPath) {
    return WithSamples(RHEOLoadMITHeader(headerPath.c_str()));
  }
  // The sample step of a WFDB record's header; null, the header released, when it fails.
  static ECG_HEADER* WithSamples(ECG_HEADER* header) {
    if (header != nullptr && !RHEOLoadMITDatabase(header)) {
      RHEOFreeECGHeader(header);
      return nullptr;
    }
    return header;
  }
  // Both forms of the noise-test loader in turn: the one-call form and the settings form with
  // two noise records. Its temporary names in /tmp are made and gone under the lock.
  static ECG_HEADER* LoadNoiseTest(std::string signal, std::string noise, int cycle) {
    const TemporaryNamesLock lock;
    if (cycle % 2 == 0)
      return DropReservedName(LoadDatabaseNoiseTest(signal.c_str(), noise.c_str(), 6));
    WFDBNoiseTestExResetNoise();
    WFDBNoiseTestExSetSignal(signal.data());
    WFDBNoiseTestExAddNoise(noise.data(), 6.0);
    WFDBNoiseTestExAddNoise(noise.data(), 12.0);
    return DropReservedName(LoadDatabaseNoiseTest());
  }
  // The record tools on one record: its amplitudes by name and through an open header (with its
  // annotations read through), and a noise stress test of it into the output folder.
  void MeasureAndMix(std::string record, std::string noise, size_t signals) {
    int count = 0;
    double* amplitudes = WFDBSignalAmplitudeEx(record.data(), &count);
    EXPECT_NE(amplitudes, nullptr);
    EXPECT_EQ(count, static_cast<int>(signals));
    WFDBMemFree(amplitudes);

    std::string headerPath = record + ".hea";
    WFDB_HEADER* header = WFDBReadHeader(headerPath.data());
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(WFDBLoadSignal(fs::path(record).parent_path().c_str(), header));
    EXPECT_TRUE(WFDBLoadAnnotation((record + ".atr").c_str(), header));
    WFDB_ANNOTATION annotation;
    int annotations = 0;
    while (WFDBNextAnnotation(header, &annotation)) ++annotations;
    EXPECT_GT(annotations, 0);
    WFDBAnnotationSeekBegin(header);
    std::vector<double> frames(10 * signals);
    EXPECT_EQ(WFDBNextSample(header, frames.data(), 10), 10);
    EXPECT_TRUE(WFDBSeek(header, 1));
    amplitudes = WFDBSignalAmplitude(header, &count);
    EXPECT_NE(amplitudes, nullptr);
    WFDBMemFree(amplitudes);
    WFDBFreeHeader(header);

    std::string output = File("out/nst");
    EXPECT_TRUE(WFDBNoiseTest(record.data(), noise.data(), output.data(), 6));
  }

  TempDir m_dir{"rheo-leak"};
  fs::path m_previous;
  std::unique_ptr<devsim::VirtualSimulator> m_simulator;
};

TEST_F(LeakCyclesTest, EveryLoaderOnRecordsWrittenByTheTest) {
  WriteMitRecord(File("rec"), 1250, 600);
  WriteBeats(File("rec.atr"), 4);
  WriteMitRecord(File("noise"), 2500, 40);

  std::string aha;  // "ch1,ch2,"code" lines: the AHA text loader and converter read both
  std::string ahaBinary;
  for (int i = 0; i < 500; ++i) {
    aha += std::to_string(Wave(0, i, 400)) + "," + std::to_string(Wave(1, i, 400)) + ",\"N\"\n";
    PutLE16(ahaBinary, Wave(0, i, 400));
    PutLE16(ahaBinary, Wave(1, i, 400));
    ahaBinary += 'N';
  }
  WriteBytes(File("aha.txt"), aha);
  WriteBytes(File("aha.ecg"), ahaBinary);

  constexpr int kCseFrames = 1000;
  std::string dcd(3000, '\0');
  dcd.replace(36, 4, std::to_string(kCseFrames));
  std::string cseText;
  for (int block = 0; block < 4; ++block)
    for (int i = 0; i < kCseFrames; ++i)
      for (int k = 0; k < 3; ++k) {
        const int word = Wave(block * 3 + k, i, 1500) & 0xFFFF;
        dcd += static_cast<char>(word >> 8);
        dcd += static_cast<char>(word & 0xFF);
      }
  dcd += '\0';
  for (int i = 0; i < kCseFrames; ++i) {
    for (int lead = 0; lead < 12; ++lead) cseText += std::to_string(Wave(lead, i, 1500)) + " ";
    cseText += "\n";
  }
  WriteBytes(File("cse.dcd"), dcd);
  WriteBytes(File("cse.txt"), cseText);

  std::string native = "360\n720\nstart\n";
  const char* nativeLabels[8] = {"Lead I", "Lead II", "V1", "V2", "V3", "V4", "V5", "V6"};
  for (int lead = 0; lead < 8; ++lead) {
    native += std::string(nativeLabels[lead]) + "\n";
    for (int i = 0; i < 720; ++i) native += std::to_string(Wave(lead, i, 1200)) + "\n";
  }
  WriteBytes(File("native.txt"), native);
  WriteEdf(File("leads.edf"), 4);

  const std::string rec = File("rec"), noise = File("noise");
  const std::vector<Loader> loaders = {
      {"MIT header and samples", [&](int) { return LoadMit(rec + ".hea"); }, {}},
      {"AHA text", [&](int) { return RHEOLoadDatabaseAHA(File("aha.txt").c_str()); }, {}},
      {"AHA binary", [&](int) { return RHEOLoadDatabaseAHA(File("aha.ecg").c_str()); }, {}},
      {"CSE DCD", [&](int) { return RHEOLoadDatabaseCSE(File("cse.dcd").c_str()); }, {}},
      {"CSE text", [&](int) { return RHEOLoadDatabaseCSE(File("cse.txt").c_str()); }, {}},
      {"native text", [&](int) { return RHEOLoadDatabaseTarnwell(File("native.txt").c_str()); },
       {}},
      {"EDF", [&](int c) { return LoadEdf(File("leads.edf"), c); }, {}},
      {"built-in record",
       [](int c) {
         return RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(c % 119), CTSCSE_Noise_None);
       },
       {}},
      {"built-in record with noise",
       [](int c) {
         return RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(c * 7 % 119),
                                        static_cast<CTSCSE_Noise>(c % 14));
       },
       {}},
      {"noise test", [&](int c) { return LoadNoiseTest(rec, noise, c); }, {}},
      {"sine, triangle or square", {},
       [](int c) { return RHEOLoadWaveform(static_cast<WAVEFORM_TYPE>(c % 3), 1 + c % 5, 2); }},
      {"waveform per signal", {},
       [](int c) {
         static double amplitudes[8] = {1, 2, 3, 4, -1, -2, -3, -4};
         return RHEOLoadWaveformEx(static_cast<WAVEFORM_TYPE>(c % 3), 2.5, amplitudes);
       }},
      {"rectangle pulses", {},
       [](int c) { return RHEOLoadWaveformRectanglePulse(20 + c % 50, 2, 1); }},
      {"triangle pulses", {},
       [](int c) { return RHEOLoadWaveformTrianglePulse(40 + c % 50, 1, 1.5); }},
      {"calibration square wave", {}, [](int) { return RHEOLoadWaveformCalibrationMode(2, 1); }},
      {"calibration staircase", {}, [](int) { return RHEOLoadWaveformAutoCalibrationMode(); }},
      {"fixed voltage", {}, [](int c) { return LoadWaveformFixedVoltage(0.1 * (c % 20)); }},
  };
  const auto tools = [&] {
    MeasureAndMix(rec, noise, 2);
    EXPECT_TRUE(WFDBConvertAHA(File("aha.txt").c_str(), File("out").c_str()));
    EXPECT_TRUE(WFDBConvertEDF(File("leads.edf").c_str(), File("out").c_str()));
  };
  RunRounds(loaders, tools, 16, 1, 4);
}

TEST_F(LeakCyclesTest, RecordingsOf100s) {
  for (const char* file : {"100s.hea", "100s.dat", "100s.atr", "100s.edf"})
    RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/" + file);
  WriteMitRecord(File("noise"), 3600, 40);

  const std::string record = kDataDir + "/100s", edf = kDataDir + "/100s.edf";
  const std::string noise = File("noise");
  const std::vector<Loader> loaders = {
      {"MIT header and samples", [&](int) { return LoadMit(record + ".hea"); }, {}},
      {"EDF", [&](int c) { return LoadEdf(edf, c); }, {}},
      {"noise test", [&](int c) { return LoadNoiseTest(record, noise, c); }, {}},
  };
  const auto tools = [&] {
    MeasureAndMix(record, noise, 2);
    EXPECT_TRUE(WFDBConvertEDF(edf.c_str(), File("out").c_str()));
  };
  RunRounds(loaders, tools, 8, 4, 2);
}

}  // namespace
