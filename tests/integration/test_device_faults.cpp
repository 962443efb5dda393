// Device faults through the virtual simulator, seen from the host's side of the exports: an
// unplug during output, a device that stops asking for data, replies cut short or garbled,
// unsolicited bytes, a device that answers identification and then nothing, a device that floods
// data requests, and two processes racing for one port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HardwareBlock.h"
#include "HostObservers.h"
#include "PredictedFrames.h"
#include "SimulatorFixture.h"
#include "device/Device.h"
#include "playback/WaveformState.h"
#include "Recordings.h"

extern char** environ;

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Bytes = std::vector<uint8_t>;

// ---- what the host receives -------------------------------------------------------------

std::unique_ptr<ConnectionEvents> g_events;
void OnConnection(bool connected) { g_events->Add(connected); }

struct LeadRecord {
  double outputTime;
  bool last;
};
std::mutex g_hostMutex;
std::vector<LeadRecord> g_records;
std::vector<int> g_delays;
void RecordLeads(double outputTime, double, double*, bool last) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_records.push_back({outputTime, last});
}
void RecordDelay(int delay) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_delays.push_back(delay);
}
std::vector<LeadRecord> Records() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  return g_records;
}
std::vector<int> Delays() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  return g_delays;
}
void ClearHostRecords() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_records.clear();
  g_delays.clear();
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

bool LastRecordArrives(milliseconds timeout) {
  return WaitUntil(
      [] {
        const std::vector<LeadRecord> records = Records();
        return !records.empty() && records.back().last;
      },
      timeout);
}

int PlaybackThreads() {
  return ThreadsNamed("rheo-play") + ThreadsNamed("rheo-reader") + ThreadsNamed("rheo-signal");
}

bool LockFileExists(int port) { return access(LockFilePath(port).c_str(), F_OK) == 0; }

// A call that never returns cannot be recovered from: the process ends with the failure.
void ExpectReturnsWithin(const char* what, seconds limit, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
    std::_Exit(1);
  }
}


class DeviceFaultTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    g_events = std::make_unique<ConnectionEvents>();
    ClearHostRecords();
  }
  void TearDown() override {
    RHEOStopOutput();
    RHEOEnableLoop(false);
    RHEOFree();
    SimulatorTest::TearDown();
    ClearHostRecords();
  }
  // For tables of cases: a fresh start for the next one.
  void Restart() {
    TearDown();
    SetUp();
  }
  // A simulator on port 0, found by the library's connection thread.
  devsim::VirtualSimulator& Connect(const devsim::Options& options = {}) {
    auto& simulator = StartSimulator(0, options);
    EXPECT_TRUE(RHEOInit(OnConnection));
    EXPECT_TRUE(g_events->WaitFor(1, seconds(15))) << "no connection";
    return simulator;
  }
};

// ---- unplug -----------------------------------------------------------------------------

TEST_F(DeviceFaultTest, UnplugDuringOutputStopsItAndAReplugReconnects) {
  auto& simulator = Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(250, seconds(10)));

  simulator.Unplug();
  ASSERT_TRUE(g_events->WaitFor(2, seconds(15))) << "the loss was never reported";
  EXPECT_EQ(g_events->Snapshot(), (std::vector<bool>{true, false}));
  // By the time the host hears false, the output and the claim are gone.
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_EQ(PlaybackThreads(), 0);
  EXPECT_FALSE(LockFileExists(0));
  EXPECT_EQ(ThreadsNamed("rheo-connect"), 1) << "the connection thread goes on searching";
  EXPECT_TRUE(LastRecordArrives(seconds(5))) << "the host's records end with the last one";
  EXPECT_FALSE(RHEOOutputWaveform(0, nullptr, nullptr)) << "nothing to play on meanwhile";

  const uint64_t playedBefore = simulator.SamplesPlayed();
  simulator.Replug();
  ASSERT_TRUE(g_events->WaitFor(3, seconds(15))) << "the replugged device was not found";
  EXPECT_TRUE(g_events->Snapshot()[2]);
  EXPECT_EQ(ReadLockOwner(0), getpid());
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  EXPECT_TRUE(simulator.WaitForSamplesPlayed(playedBefore + 500, seconds(10)));
}

// ---- a device that stops asking for data ------------------------------------------------

TEST_F(DeviceFaultTest, ADeviceThatStopsAskingForDataNeverHoldsUpTheHost) {
  constexpr int kPackets = 2;
  const struct {
    const char* ending;
    bool record;  // a 1 s record (it ends by itself) instead of an endless sine
    std::function<void()> end;
  } cases[] = {
      {"RHEOStopOutput", false, [] { RHEOStopOutput(); }},
      {"a generator", false, [] { EXPECT_TRUE(RHEOLoadWaveform(WAVEFORM_SQUARE, 2, 1)); }},
      {"a record loader", false,
       [] {
         // Without the recordings, a missing file goes the same way through the stop.
         ECG_HEADER* header = RHEOLoadMITHeader(RHEO_DATA_DIR "/100s.hea");
         if (HaveRecording(RHEO_DATA_DIR "/100s.hea")) {
           EXPECT_NE(header, nullptr);
         }
         RHEOFreeECGHeader(header);
       }},
      {"RHEOFree", false, [] { RHEOFree(); }},
      {"the record's end", true, [] { EXPECT_TRUE(LastRecordArrives(seconds(20))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    devsim::Options options;
    options.stopRequestsAfterPackets = kPackets;
    auto& simulator = Connect(options);
    ASSERT_TRUE(c.record ? LoadWaveformFixedVoltage(1.0) : RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
    ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return simulator.Underruns() > 0; }, seconds(10)))
        << "the device never ran dry";

    ExpectReturnsWithin(c.ending, seconds(30), c.end);
    EXPECT_FALSE(RHEOIsOutputting());
    EXPECT_TRUE(WaitUntil([] { return PlaybackThreads() == 0; }, seconds(10)));
    EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, 1, seconds(5)));
    EXPECT_EQ(simulator.Packets(), static_cast<uint64_t>(kPackets)) << "only what was asked for";
    EXPECT_EQ(g_events->Snapshot(), std::vector<bool>{true}) << "the device stays connected";
    Restart();
  }
}

// ---- replies cut short or garbled -------------------------------------------------------

TEST_F(DeviceFaultTest, RepliesCutShortOrGarbledWhileConnecting) {
  Bytes garbledBlock = devsim::DefaultHardwareBlock(12);
  garbledBlock[1] ^= 0xFF;
  const struct {
    const char* fault;
    std::function<void(devsim::Options&)> apply;
    const char* serial;  // null: the device is never claimed
  } cases[] = {
      {"identification cut short", [](auto& o) { o.ident = {'R', 'H', '2', '0'}; }, nullptr},
      {"identification garbled", [](auto& o) { o.ident = {'R', 'H', '2', '1', 0}; }, nullptr},
      // A block cut short makes a device without one: its model information names it.
      {"block cut short", [](auto& o) { o.blockReplyLength = 40; }, "TR1605123"},
      // Neither identity reply came whole: there is nothing to serve the device by.
      {"block and model information cut short",
       [](auto& o) {
         o.blockReplyLength = 40;
         o.modelInfoLength = 10;
       },
       nullptr},
      // A whole block with a wrong header: a device without block or serial number.
      {"block garbled", [&](auto& o) { o.block = garbledBlock; }, "TR"},
      // Two bytes too many: dropped before the block is asked for, so they cannot shift it.
      {"stray bytes after the identification",
       [](auto& o) { o.ident = {'R', 'H', '2', '0', 0, 'Z', 'Z'}; }, "TA1605123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    devsim::Options options;
    c.apply(options);
    auto& simulator = StartSimulator(0, options);
    if (c.serial == nullptr) {
      EXPECT_FALSE(RHEOConnect(0, 3500));
      EXPECT_GE(simulator.Count(MessageKind::Identify), 2u) << "asked again on the next search";
      EXPECT_STRNE(RHEOGetSerialNumber(), "TR1605123") << "no identity guessed";
      EXPECT_FALSE(LockFileExists(0));
      EXPECT_EQ(ThreadsNamed("rheo-connect"), 0);
    } else {
      ASSERT_TRUE(RHEOConnect(0, 10000)) << "a device with damaged identity is still served";
      EXPECT_STREQ(RHEOGetSerialNumber(), c.serial);
      EXPECT_EQ(ReadLockOwner(0), getpid());
      RHEOFree();
      EXPECT_FALSE(LockFileExists(0));
    }
    Restart();
  }
}

TEST_F(DeviceFaultTest, DataRequestsCutShortOrGarbledDuringOutput) {
  const struct {
    const char* fault;
    Bytes request;
    int garbleEvery;
    size_t packets;  // what the 4 packets of the 1 s record become
  } cases[] = {
      {"request without its second byte", {'N'}, 0, 4},
      {"request with a garbled second byte", {'N', 0xEE}, 0, 4},
      // The library never hears the third request; the device, having asked, waits.
      {"third request garbled", {'N', 0x00}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    devsim::Options options;
    options.speed = 4;
    options.requestBytes = c.request;
    options.garbleEveryRequest = c.garbleEvery;
    auto& simulator = Connect(options);
    ASSERT_TRUE(LoadWaveformFixedVoltage(2.0));
    const std::vector<Frame> predicted = PredictedStoredFrames();
    ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));

    // Either way the output ends with the record, and the device is told to stop.
    EXPECT_TRUE(LastRecordArrives(seconds(20)));
    EXPECT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(20)));
    EXPECT_EQ(simulator.Packets(), c.packets);
    const std::vector<Frame> played = simulator.PlayedFrames();
    ASSERT_EQ(played.size(), c.packets * 250);
    for (size_t i = 0; i < std::min(played.size(), predicted.size()); ++i)
      ASSERT_EQ(played[i], predicted[i]) << "slot " << i;
    EXPECT_EQ(simulator.MalformedPackets(), 0u);
    EXPECT_EQ(g_events->Snapshot(), std::vector<bool>{true});
    Restart();
  }
}

// ---- unsolicited bytes ------------------------------------------------------------------

TEST_F(DeviceFaultTest, UnsolicitedBytesAreDroppedAndTheLinkStaysUsable) {
  auto& simulator = Connect();
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 1));
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, RecordDelay));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(250, seconds(10)));

  const Bytes junk = {0x00, 0xFF, 'Q', 0x12, 0x55, 0xAA, 'R', 'H', '2', '0', 0x00, 0x7F, 'Z'};
  for (int i = 0; i < 20; ++i) {
    simulator.Inject(junk);
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Once the junk has been read, a report the device sends of its own accord is understood.
  std::this_thread::sleep_for(milliseconds(200));
  simulator.Inject({'X', 0, 9});
  EXPECT_TRUE(WaitUntil(
      [] {
        const std::vector<int> delays = Delays();
        return std::find(delays.begin(), delays.end(), 45) != delays.end();
      },
      seconds(5)));

  ExpectReturnsWithin("RHEOStopOutput", seconds(30), [] { RHEOStopOutput(); });
  EXPECT_FALSE(RHEOIsOutputting());
  EXPECT_EQ(g_events->Snapshot(), std::vector<bool>{true}) << "the device stays connected";
  EXPECT_EQ(GetUnclassifiedDeviceBytes(), 20 * junk.size()) << "every junk byte counted, once";
  const uint64_t playedBefore = simulator.SamplesPlayed();
  ASSERT_TRUE(RHEOOutputWaveform(0, nullptr, nullptr));
  EXPECT_TRUE(simulator.WaitForSamplesPlayed(playedBefore + 1000, seconds(10)))
      << "the next output plays";
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  EXPECT_EQ(GetUnclassifiedDeviceBytes(), 0u) << "a clean stream counts nothing";
}

// ---- identification, then silence ------------------------------------------------------

// It gave no identity to serve it by: it is not claimed, and nothing is guessed for it.
TEST_F(DeviceFaultTest, ADeviceThatAnswersIdentificationThenNothingIsNotClaimed) {
  devsim::Options options;
  options.silentAfterIdentify = true;
  auto& simulator = StartSimulator(0, options);
  EXPECT_FALSE(RHEOConnect(0, 4000));
  EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 1u);
  EXPECT_EQ(simulator.Count(MessageKind::ModelQuery), 1u);
  EXPECT_STREQ(RHEOGetSerialNumber(), "TR") << "no serial number was read";
  EXPECT_FALSE(LockFileExists(0)) << "the port was given up";
  EXPECT_EQ(ThreadsNamed("rheo-connect"), 0);
  EXPECT_TRUE(g_events->Snapshot().empty()) << "the host was never told of a connection";
}

// ---- a flood of data requests -----------------------------------------------------------

TEST_F(DeviceFaultTest, ADeviceThatFloodsDataRequestsGetsEachSampleOnce) {
  devsim::Options options;
  options.speed = 4;
  options.floodRequestsMs = 2;
  auto& simulator = Connect(options);
  ASSERT_TRUE(LoadWaveformFixedVoltage(2.0));  // 1000 samples, 4 packets
  const std::vector<Frame> predicted = PredictedStoredFrames();
  ASSERT_TRUE(RHEOOutputWaveform(0, RecordLeads, nullptr));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 2, seconds(20)));

  EXPECT_GT(simulator.DataRequestsSent(), 10 * simulator.Packets()) << "the device did flood";
  EXPECT_EQ(simulator.Packets(), 4u) << "one packet per 250 samples, however often asked";
  const std::vector<Frame> played = simulator.PlayedFrames();
  ASSERT_EQ(played.size(), 1000u);
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], predicted[i]) << "slot " << i;
  EXPECT_EQ(simulator.MalformedPackets(), 0u) << "the sequence numbers run on";
  ASSERT_TRUE(LastRecordArrives(seconds(5)));
  EXPECT_EQ(Records().size(), 1001u) << "every sample once, then the last record";
}

// ---- two processes, one port ------------------------------------------------------------

// A rheo_claim_helper process: started, it waits for the word to go.
struct ClaimHelper {
  pid_t pid = -1;
  int input = -1;         // closing it lets the helper free the library and end
  FILE* output = nullptr;  // its one line: claimed or refused

  void Start(int port, int timeoutMs) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string portText = std::to_string(port), timeoutText = std::to_string(timeoutMs);
    char* argv[] = {const_cast<char*>(RHEO_CLAIM_HELPER_BIN), portText.data(), timeoutText.data(),
                    nullptr};
    const int spawned = posix_spawn(&pid, RHEO_CLAIM_HELPER_BIN, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = fdopen(out[0], "r");
    ASSERT_EQ(spawned, 0);
  }
  void Go() const { ASSERT_EQ(write(input, "g", 1), 1); }
  std::string Answer(milliseconds timeout) const {
    pollfd ready{fileno(output), POLLIN, 0};
    char line[32] = "";
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1 ||
        std::fgets(line, sizeof line, output) == nullptr)
      return "(no answer)";
    std::string answer = line;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // Lets go of the port; true when the helper ended normally.
  bool Finish() {
    close(input);
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid;
    std::fclose(output);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

pid_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(DeviceFaultTest, TwoProcessesRacingForOnePortExactlyOneClaimsIt) {
  // Races on several ports at once, each between two processes, with and without a stale lock
  // file left by a process that has gone.
  constexpr int kPorts = 4;
  for (const bool staleLock : {false, true}) {
    SCOPED_TRACE(staleLock ? "stale lock file" : "no lock file");
    std::vector<std::array<ClaimHelper, 2>> helpers(kPorts);
    for (int port = 0; port < kPorts; ++port) {
      StartSimulator(port);
      if (staleLock) {
        const int32_t dead = DeadProcessId();
        WriteLockFile(port, &dead, sizeof dead);
      }
      for (ClaimHelper& helper : helpers[port]) helper.Start(port, 4000);
    }
    for (auto& pair : helpers)
      for (ClaimHelper& helper : pair) helper.Go();

    for (int port = 0; port < kPorts; ++port) {
      SCOPED_TRACE(port);
      std::array<ClaimHelper, 2>& pair = helpers[port];
      const std::string first = pair[0].Answer(seconds(20));
      const std::string second = pair[1].Answer(seconds(20));
      EXPECT_EQ((first == "claimed") + (second == "claimed"), 1) << first << " / " << second;
      EXPECT_EQ((first == "refused") + (second == "refused"), 1) << first << " / " << second;
      // The loser has finished trying: the lock file still names the holder.
      const pid_t holder = first == "claimed" ? pair[0].pid : pair[1].pid;
      EXPECT_EQ(ReadLockOwner(port), holder);
      for (ClaimHelper& helper : pair) EXPECT_TRUE(helper.Finish());
      EXPECT_FALSE(LockFileExists(port)) << "the holder released its lock";
    }
    Restart();
  }
}

// The step the race above depends on, made to happen every time: a stale lock file that another
// claimant has found first and is removing belongs to that claimant.
TEST_F(DeviceFaultTest, AStaleLockAnotherClaimantIsRemovingIsLeftToIt) {
  StartSimulator(0);
  const int32_t dead = DeadProcessId();
  WriteLockFile(0, &dead, sizeof dead);
  const int other = open(LockFilePath(0).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);  // what that claimant holds while it removes the file
  EXPECT_FALSE(FindDevice(0)) << "the port counts as taken for this search";
  EXPECT_EQ(ReadLockOwner(0), dead) << "the file is left alone";
  close(other);
  EXPECT_TRUE(FindDevice(0)) << "once nobody removes it, the stale file is replaced";
  EXPECT_EQ(ReadLockOwner(0), getpid());
  DeviceClose();
}

}  // namespace
