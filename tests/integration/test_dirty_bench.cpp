// The library on a dirty bench, through its exports and the virtual simulator: a host process
// killed during output and a new host that then connects, output asked for while the connection
// steps still run, device reports cut into single bytes, a device whose replies come late, a loss
// while a long preview runs, start positions out of range and a native-text record started late,
// looping switched on while the last packets drain, and a connect while connected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostObservers.h"
#include "SimulatorFixture.h"
#include "TempDir.h"
#include "Recordings.h"

extern char** environ;

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Frame = devsim::Frame;

const std::string kRecord100s = std::string(RHEO_DATA_DIR) + "/100s.hea";
const char* const kSerial = "TA1605123";  // what the simulator's default block names
constexpr unsigned char kLinkId = 0x2A;   // the simulator's default link id

// ---- what the host receives -------------------------------------------------------------

std::unique_ptr<ConnectionEvents> g_events;
std::atomic<bool> g_connected{false};
// Runs on the connection thread; a hook lets a test look at its own state at that moment.
std::mutex g_hookMutex;
std::function<void(bool)> g_onConnection;
void SetConnectionHook(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_onConnection = std::move(hook);
}
void OnConnection(bool connected) {
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    if (g_onConnection) g_onConnection(connected);
  }
  g_connected = connected;
  g_events->Add(connected);
}

struct LeadRecord {
  double recordTime;
  bool last;
};
std::mutex g_leadsMutex;
std::vector<LeadRecord> g_leads;
void RecordLeads(double, double recordTime, double*, bool last) {
  std::lock_guard<std::mutex> lock(g_leadsMutex);
  g_leads.push_back({recordTime, last});
}
std::vector<LeadRecord> Leads() {
  std::lock_guard<std::mutex> lock(g_leadsMutex);
  return g_leads;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

bool LockFileExists(int port) { return access(LockFilePath(port).c_str(), F_OK) == 0; }

// The identity the library read, as its exports give it.
void ExpectIdentity(uint8_t modelNumber) {
  EXPECT_STREQ(RHEOGetSerialNumber(), kSerial);
  MODEL_INFORMATION_EX model{};
  ASSERT_TRUE(GetModelInfo(&model)) << "no hardware-information block";
  EXPECT_EQ(model.szModelCode[2], static_cast<char>(modelNumber)) << "model number: DAC width";
  EXPECT_EQ(model.nSerialNumber, 123);
  EXPECT_EQ(model.nSerialGroup, 16);
  EXPECT_EQ(GetLinkID(), kLinkId);
}

class DirtyBenchTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    g_events = std::make_unique<ConnectionEvents>();
  }
  void TearDown() override {
    EndLibrarySession();
    RHEOFreeECGHeader(m_header);
    m_header = nullptr;
    SimulatorTest::TearDown();
    SetConnectionHook(nullptr);
    g_connected = false;
    std::lock_guard<std::mutex> lock(g_leadsMutex);
    g_leads.clear();
  }
  // A simulator on port 0, found by the library's connection thread.
  devsim::VirtualSimulator& ConnectWithCallback(const devsim::Options& options = {}) {
    auto& simulator = StartSimulator(0, options);
    EXPECT_TRUE(RHEOInit(OnConnection));
    EXPECT_TRUE(g_events->WaitFor(1, seconds(15))) << "no connection";
    return simulator;
  }
  // Loads a native-text record of seconds at 360 samples/s: a slow ramp on every lead.
  void LoadNativeRecord(int seconds) {
    const int samples = 360 * seconds;
    std::string text = "360\n" + std::to_string(samples) + "\nstart\n";
    for (const char* label : {"Lead I", "Lead II", "V1", "V2", "V3", "V4", "V5", "V6"}) {
      text += std::string(label) + "\n";
      for (int i = 0; i < samples; ++i) text += std::to_string(i % 1000) + "\n";
    }
    const std::string path = m_dir.File("native.txt");
    std::ofstream(path, std::ios::binary) << text;
    m_header = RHEOLoadDatabaseTarnwell(path.c_str());
    ASSERT_NE(m_header, nullptr);
  }

  TempDir m_dir{"rheo-dirty-bench"};
  ECG_HEADER* m_header = nullptr;
};

// ---- a crashed host ---------------------------------------------------------------------

// Runs the rheo binary with its output discarded; -1 when it cannot be started.
pid_t SpawnCli(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(RHEO_CLI_BIN)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, RHEO_CLI_BIN, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(DirtyBenchTest, ANewHostIdentifiesADeviceLeftPlayingByAKilledHost) {
  devsim::Options options;
  options.requestRepeatMs = 100;  // a dead host's device asks again and again
  auto& simulator = StartSimulator(0, options);
  const std::vector<uint8_t> block = simulator.Block();
  // The child finds the simulator through the device and lock directories it inherits.
  const pid_t host = SpawnCli({"play", "sine:1:2", "--loop", "--port", "0"});
  ASSERT_GT(host, 0);
  const bool played = simulator.WaitForSamplesPlayed(500, seconds(20));
  kill(host, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_TRUE(played) << "the first host never played";
  ASSERT_TRUE(WIFSIGNALED(status));

  // The device, left on its own, keeps playing what it has and keeps asking for more.
  const uint64_t asked = simulator.DataRequestsSent();
  ASSERT_TRUE(WaitUntil([&] { return simulator.DataRequestsSent() >= asked + 3; }, seconds(10)));
  ASSERT_TRUE(simulator.IsPlaying()) << "the case is not covered: the device is not playing";
  const uint64_t identifications = simulator.Count(MessageKind::Identify);

  ASSERT_TRUE(RHEOConnect(0, 10000));
  EXPECT_EQ(simulator.Count(MessageKind::Identify), identifications + 1)
      << "not identified on the first try";
  ExpectIdentity(20);
  EXPECT_EQ(ReadLockOwner(0), getpid());
  EXPECT_EQ(simulator.BlockWritesStored(), 0u);
  EXPECT_EQ(simulator.Block(), block);
}

// ---- output asked for while connecting ----------------------------------------------------

TEST_F(DirtyBenchTest, OutputAskedForWhileConnectingNeverReachesTheDeviceAsABlockWrite) {
  auto& simulator = StartSimulator(0);
  const std::vector<uint8_t> block = simulator.Block();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  constexpr int kCallsOnceConnected = 5;
  std::atomic<bool> acceptedOnceConnected{false}, lastAccepted{false};
  std::thread host([&] {
    for (int connectedCalls = 0; connectedCalls < kCallsOnceConnected;) {
      const bool connected = g_connected;  // read before the call: the call may still race it
      const bool accepted = RHEOOutputWaveform(0, nullptr, nullptr);
      if (connected) {
        ++connectedCalls;
        if (accepted) acceptedOnceConnected = true;
      }
      lastAccepted = accepted;
    }
  });
  const bool initialised = RHEOInit(OnConnection);
  const bool connected = g_events->WaitFor(1, seconds(15));
  if (!connected) g_connected = true;  // lets the host thread end
  host.join();
  ASSERT_TRUE(initialised);
  ASSERT_TRUE(connected) << "no connection";

  EXPECT_EQ(simulator.Count(MessageKind::BlockWrite), 0u) << "a command went into the block read";
  EXPECT_EQ(simulator.BlockWritesStored(), 0u);
  EXPECT_EQ(simulator.Block(), block) << "the identity block was overwritten";
  EXPECT_TRUE(acceptedOnceConnected);
  ASSERT_TRUE(lastAccepted) << "output refused after the connection steps";
  const uint64_t played = simulator.SamplesPlayed();
  EXPECT_TRUE(simulator.WaitForSamplesPlayed(played + 500, seconds(10))) << "accepted, not played";
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  RHEOStopOutput();  // the link-id exchange waits for the output to end
  ExpectIdentity(20);
}

// ---- reports cut into single bytes --------------------------------------------------------

TEST_F(DirtyBenchTest, ReportsAndRequestsInSingleBytesFeedEverySampleOnce) {
  RHEO_SKIP_WITHOUT_RECORDING(kRecord100s);
  constexpr uint64_t kTicks = 15 * 360;  // 15 s of the record

  // What a clean device plays of the record's first 15 s, as fast as it will.
  std::vector<Frame> reference;
  {
    devsim::Options clean;
    clean.speed = 8;
    auto& simulator = StartSimulator(1, clean);
    ASSERT_TRUE(RHEOConnect(1, 10000));
    m_header = RHEOLoadMITHeader(kRecord100s.c_str());
    ASSERT_NE(m_header, nullptr);
    ASSERT_TRUE(RHEOLoadMITDatabase(m_header));
    ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
    ASSERT_TRUE(simulator.WaitForSamplesPlayed(kTicks + 1000, seconds(30)));
    RHEOStopOutput();
    reference = simulator.PlayedFrames();
    EXPECT_EQ(simulator.Underruns(), 0u);
    RHEOFree();
    simulator.Stop();
  }

  devsim::Options dirty;
  dirty.delayReportMs = 5;
  dirty.statusReportMs = 5;
  dirty.replyChunkBytes = 1;
  auto& simulator = StartSimulator(0, dirty);
  ASSERT_TRUE(RHEOConnect(0, 10000));
  ExpectIdentity(20);
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  // The clock has run 15 s once every tick has either played a slot or found the FIFO empty.
  ASSERT_TRUE(WaitUntil(
      [&] { return simulator.SamplesPlayed() + simulator.Underruns() >= kTicks; }, seconds(40)));
  const uint64_t underruns = simulator.Underruns();
  const std::vector<Frame> played = simulator.PlayedFrames();
  RHEOStopOutput();

  EXPECT_EQ(underruns, 0u) << "the device ran dry after its first packet";
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  ASSERT_LE(played.size(), reference.size());
  size_t same = 0;
  while (same < played.size() && played[same] == reference[same]) ++same;
  EXPECT_EQ(same, played.size()) << "slot " << same << " of " << played.size()
                                 << " is not the record's: a sample skipped or played twice";
}

// ---- a device whose replies come late -----------------------------------------------------

TEST_F(DirtyBenchTest, ADeviceWhoseRepliesComeLateIsIdentifiedRightOrNotClaimed) {
  devsim::Options options;
  options.dacBits = 16;
  options.replyDelayMs = 1200;
  auto& simulator = StartSimulator(0, options);
  if (RHEOConnect(0, 8000)) {
    ExpectIdentity(21);
    EXPECT_EQ(ReadLockOwner(0), getpid());
  } else {
    EXPECT_FALSE(LockFileExists(0)) << "not claimed, yet the lock file stayed";
  }
  EXPECT_EQ(simulator.BlockWritesStored(), 0u);
}

// ---- a loss while a long preview runs -------------------------------------------------------

// The preview's host takes its time: the first value holds the preview until the test releases
// it or 8 s have passed, as a slow host drawing 8 s of signal would.
std::mutex g_previewMutex;
std::condition_variable g_previewChanged;
bool g_previewEntered = false;
bool g_previewReleased = false;
void SlowPreview(double, double*, bool) {
  std::unique_lock<std::mutex> lock(g_previewMutex);
  if (g_previewEntered) return;
  g_previewEntered = true;
  g_previewChanged.notify_all();
  g_previewChanged.wait_for(lock, seconds(8), [] { return g_previewReleased; });
}
void ReleasePreview() {
  std::lock_guard<std::mutex> lock(g_previewMutex);
  g_previewReleased = true;
  g_previewChanged.notify_all();
}

TEST_F(DirtyBenchTest, ALossIsReportedWhileALongPreviewRunsAndEndsTheLeadValues) {
  auto& simulator = ConnectWithCallback();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(250, seconds(10)));

  std::atomic<bool> previewReturned{false};
  std::atomic<bool> lossDuringPreview{false};
  std::atomic<size_t> leadsAtLoss{0};
  SetConnectionHook([&](bool connected) {
    if (connected) return;
    lossDuringPreview = !previewReturned;
    leadsAtLoss = Leads().size();
    ReleasePreview();
  });
  std::thread preview([&] {
    EXPECT_TRUE(RHEOGetWaveformSignal(0, 8, SlowPreview));
    previewReturned = true;
  });
  {
    std::unique_lock<std::mutex> lock(g_previewMutex);
    g_previewChanged.wait_for(lock, seconds(10), [] { return g_previewEntered; });
  }
  simulator.Unplug();
  const bool lost = g_events->WaitFor(2, seconds(20));
  ReleasePreview();
  preview.join();
  SetConnectionHook(nullptr);  // it refers to this function's variables
  ASSERT_TRUE(lost) << "the loss was never reported";
  EXPECT_EQ(g_events->Snapshot(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(lossDuringPreview) << "the loss was reported only after the preview returned";
  EXPECT_FALSE(RHEOIsOutputting());

  // A value already on its way may still arrive; after a short grace nothing more does.
  std::this_thread::sleep_for(milliseconds(300));
  const size_t afterGrace = Leads().size();
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(Leads().size(), afterGrace) << "lead values delivered after the loss was reported";
  EXPECT_LE(afterGrace, leadsAtLoss + 1) << "lead values delivered after the loss was reported";
}

// ---- start positions ---------------------------------------------------------------------

TEST_F(DirtyBenchTest, StartPositionsOutsideTheRecordAreRefusedAndSendNothing) {
  // At the record's own pace: lead values that run ahead of the device end the output early.
  auto& simulator = ConnectWithCallback();
  const struct {
    const char* record;
    std::function<void()> load;
  } records[] = {
      {"10 s calibration at 360 samples/s",
       [] { ASSERT_TRUE(RHEOLoadWaveformCalibrationMode(1, 1)); }},
      {"10 s native text", [&] { LoadNativeRecord(10); }},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.record);
    r.load();
    for (const int start : {-3, -1, 10, 11, 4294967}) {
      SCOPED_TRACE(start);
      EXPECT_FALSE(RHEOOutputWaveform(start, RecordLeads, nullptr));
      EXPECT_FALSE(RHEOIsOutputting());
    }
  }

  // The native record from second 2: the device plays milliseconds 2000 to 9999, 32 packets, and
  // the lead values follow the samples it plays. (Counted from here, whatever came before.)
  EXPECT_EQ(simulator.StartCommands().size(), 0u) << "a refused start reached the device";
  RHEOStopOutput();
  const size_t starts = simulator.StartCommands().size();
  const uint64_t packets = simulator.Packets();
  const uint64_t stops = simulator.Count(MessageKind::Stop);
  {
    std::lock_guard<std::mutex> lock(g_leadsMutex);
    g_leads.clear();
  }
  ASSERT_TRUE(RHEOOutputWaveform(2, RecordLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(30))) << "never ended";
  EXPECT_EQ(simulator.StartCommands().size(), starts + 1);
  EXPECT_EQ(simulator.Packets() - packets, 32u) << "the output ended before all of its packets";
  ASSERT_TRUE(WaitUntil([] { return !Leads().empty() && Leads().back().last; }, seconds(20)));
  const std::vector<LeadRecord> leads = Leads();
  ASSERT_GE(leads.size(), 2u);
  EXPECT_DOUBLE_EQ(leads.front().recordTime, 2.0);
  EXPECT_NEAR(leads[leads.size() - 2].recordTime, 10.0 - 1.0 / 360, 1e-9)
      << "the record's last sample";
}

// ---- looping switched on while the last packets drain ------------------------------------

TEST_F(DirtyBenchTest, LoopSwitchedOnWhileTheLastPacketsDrainKeepsTheDeviceFed) {
  devsim::Options options;
  options.speed = 2;
  auto& simulator = ConnectWithCallback(options);
  const uint64_t stops = simulator.Count(MessageKind::Stop);  // the one sent before identifying
  ASSERT_TRUE(RHEOLoadWaveformCalibrationMode(1, 1));  // 3600 samples: 15 packets
  constexpr uint64_t kPackets = 15, kSlots = 250;
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  // The last packet is out; the device has two to play and has not asked again yet.
  ASSERT_TRUE(WaitUntil([&] { return simulator.Packets() >= kPackets; }, seconds(20)));
  RHEOEnableLoop(true);
  ASSERT_EQ(simulator.Count(MessageKind::Stop), stops) << "too late: the output had already ended";

  ASSERT_TRUE(WaitUntil([&] { return simulator.Packets() >= kPackets + 3; }, seconds(10)))
      << "the device is no longer fed";
  EXPECT_TRUE(RHEOIsOutputting());
  EXPECT_EQ(simulator.Underruns(), 0u);
  // After the record's last packet, the record again from its start.
  const std::vector<Frame> played = simulator.PlayedFrames();
  ASSERT_GE(played.size(), (kPackets + 1) * kSlots);
  for (size_t i = 0; i < kSlots; ++i)
    ASSERT_EQ(played[kPackets * kSlots + i], played[i]) << "slot " << i << " of the second pass";

  RHEOEnableLoop(false);
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, stops + 2, seconds(30))) << "never ended";
  EXPECT_TRUE(WaitUntil([] { return !RHEOIsOutputting(); }, seconds(20)));
  // (The device, playing at twice the host's clock, runs dry before the stop: not counted here.)
  EXPECT_TRUE(WaitUntil([] { return !Leads().empty() && Leads().back().last; }, seconds(5)));
}

// ---- connect while connected -------------------------------------------------------------

TEST_F(DirtyBenchTest, ConnectWhileConnectedChangesNothing) {
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(RHEOConnect(0, 10000));
  const uint64_t stops = simulator.Count(MessageKind::Stop);  // the one sent before identifying
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(250, seconds(10)));

  EXPECT_TRUE(RHEOConnect(0, 10000));
  EXPECT_TRUE(RHEOIsOutputting());
  const uint64_t played = simulator.SamplesPlayed();
  EXPECT_TRUE(simulator.WaitForSamplesPlayed(played + 500, seconds(10))) << "the output stopped";
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);
  EXPECT_EQ(simulator.Count(MessageKind::Stop), stops);
  EXPECT_EQ(simulator.Count(MessageKind::Close), 0u);
  EXPECT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(ReadLockOwner(0), getpid());
}

}  // namespace
