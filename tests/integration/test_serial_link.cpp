// Serial link against virtual simulators over real pseudo-terminals: claim and lock files,
// identification, timed transfers, presence, and a close racing with transfers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "SimulatorFixture.h"
#include "device/ConnectRefusal.h"
#include "device/Device.h"
#include "device/PortState.h"
#include "platform/Refusal.h"

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Checks how the library claims a port, moves bytes over it and gives it up. StartSimulator(n)
// provides node ttyACMn, FindDevice locks and identifies it, and the tests then look at the lock
// file, the transfer counts and the recorded refusal. The later tests run reads and writes on
// other threads while DeviceClose is called. The refusal, the timeouts and the write function
// pointer are global, so tests reset the refusal before an attempt and put the pointer back after
// replacing it. The fixture closes the port and resets the timeouts before the simulators' own
// teardown.
class SerialLinkTest : public SimulatorTest {
 protected:
  void TearDown() override {
    DeviceClose();
    // Several tests shorten these global timeouts; without the reset the next test would inherit
    // them.
    DeviceSetTimeoutSetting(1000, 2000);
    SimulatorTest::TearDown();
  }
};

// The length is explicit because replies contain a zero byte: "RH20\0" has to give five bytes,
// where a conversion from a C string would stop at four.
std::vector<uint8_t> Bytes(const char* text, size_t length) {
  return std::vector<uint8_t>(text, text + length);
}

// A process that lives until killed, to hold a lock file.
pid_t StartLiveProcess() {
  const pid_t child = fork();
  if (child == 0) {
    // The child sleeps here until a signal comes. The caller has to kill it and then collect it
    // with waitpid, or it stays behind.
    pause();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    _exit(0);
  }
  return child;
}

pid_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Collecting the child matters: until then it is a zombie whose id still counts as an existing
  // process, and a lock naming it would not look stale.
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(SerialLinkTest, ClaimWritesLockAndCloseReleasesIt) {
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(FindDevice(0));
  EXPECT_TRUE(DeviceIsConnected());
  EXPECT_TRUE(DeviceIsAlive());
  EXPECT_EQ(ReadLockOwner(0), getpid());
  struct stat info {};
  ASSERT_EQ(stat(LockFilePath(0).c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The owner is stored as a four-byte binary process id, not as text.
  EXPECT_EQ(info.st_size, 4);
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);

  DeviceClose();
  EXPECT_FALSE(DeviceIsConnected());
  EXPECT_FALSE(DeviceIsAlive()) << "node still exists, but nothing is claimed";
  EXPECT_EQ(access(LockFilePath(0).c_str(), F_OK), -1);
  DeviceClose();  // harmless again
}

TEST_F(SerialLinkTest, PortLockedByLiveProcessIsSkipped) {
  StartSimulator(0);
  StartSimulator(1);
  const pid_t holder = StartLiveProcess();
  const int32_t pid = holder;
  WriteLockFile(0, &pid, sizeof pid);

  // Clears any earlier reason, so that the one checked below must come from this attempt.
  SetRefusal(Refusal::None);
  EXPECT_FALSE(FindDevice(0));
  EXPECT_EQ(LastRefusal(), Refusal::PortHeld);
  EXPECT_EQ(LastConnectRefusal(), ConnectRefusal::PortLocked);
  EXPECT_EQ(std::string(LastRefusalText()),
            "lock file of ttyACM0 is held by process " + std::to_string(holder));
  // -1 searches the ports instead of naming one; the search has to pass over the locked port 0 and
  // go on to port 1.
  EXPECT_TRUE(FindDevice(-1));
  EXPECT_EQ(ReadLockOwner(1), getpid()) << "port 1 must be the one claimed";
  EXPECT_EQ(ReadLockOwner(0), holder) << "the live holder's lock must stay";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(SerialLinkTest, StaleLockIsReplaced) {
  StartSimulator(0);
  const int32_t pid = DeadProcessId();
  // The lock names a process that has ended, so the claim may take it over.
  WriteLockFile(0, &pid, sizeof pid);
  ASSERT_TRUE(FindDevice(0));
  EXPECT_EQ(ReadLockOwner(0), getpid());
}

TEST_F(SerialLinkTest, ShortLockFileMakesThePortTaken) {
  StartSimulator(0);
  // An empty file and one a byte short of a process id. Neither names an owner that could be found
  // dead, so the port counts as taken and the file stays.
  for (size_t length : {0u, 3u}) {
    SCOPED_TRACE(length);
    const char bytes[4] = {1, 2, 3, 4};
    WriteLockFile(0, bytes, length);
    SetRefusal(Refusal::None);
    EXPECT_FALSE(FindDevice(0));
    EXPECT_EQ(LastRefusal(), Refusal::LockFileUnreadable);
    struct stat info {};
    ASSERT_EQ(stat(LockFilePath(0).c_str(), &info), 0) << "the short lock file must be left";
    EXPECT_EQ(info.st_size, static_cast<off_t>(length));
  }
}

// Only a regular file at the lock's own name is read: anything else there makes the port one that
// cannot be claimed, at once, and is left as it is.
TEST_F(SerialLinkTest, LockFilesThatAreNotRegularFilesMakeThePortUnclaimable) {
  namespace fs = std::filesystem;
  StartSimulator(0);
  const std::string lock = LockFilePath(0);
  // The target of the planted link. It holds a dead process's id, so code that followed the link
  // would take it for a stale lock and might replace it.
  const std::string victim = lock + ".victim";
  const int32_t stale = DeadProcessId();
  std::ofstream(victim, std::ios::binary)
      .write(reinterpret_cast<const char*>(&stale), sizeof stale);
  const struct {
    const char* what;
    // Returns void because the ASSERT macros can only be used in functions that return nothing.
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
      {"a link to a stale lock", [&] { fs::create_symlink(victim, lock); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((lock + ".fifo").c_str(), 0666), 0);
         fs::create_symlink(lock + ".fifo", lock);
       }},
      {"a directory", [&] { fs::create_directory(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    SetRefusal(Refusal::None);
    EXPECT_FALSE(FindDevice(0));
    EXPECT_EQ(LastRefusal(), Refusal::LockFileNotRegular);
    EXPECT_FALSE(DeviceIsConnected());
    // symlink_status looks at the link itself and not at its target, so a replaced or removed link
    // would be noticed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "what was planted stays";
    std::ifstream file(victim, std::ios::binary);
    // The target must still have its four bytes: the attempt neither truncated nor removed it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}).size(), sizeof stale);
    // Removes a planted directory as well as a file; for a link only the link goes, so the target
    // is there for the next case.
    fs::remove_all(lock);
    // Does nothing in the cases that made no such FIFO.
    fs::remove(lock + ".fifo");
  }
  fs::remove(victim);
}

// A lock folder this user may not write in is named as the reason, not the lock file. Root may
// write anywhere, so a root run makes the attempt as "nobody" in a child.
TEST_F(SerialLinkTest, ALockFolderThatIsNotWritableIsTheReason) {
  const TestLocations& where = TestLocations::Get();
  // Keeps the folders' present modes so that they can be restored after the attempt.
  struct stat root {}, lock {};
  ASSERT_EQ(stat(where.root.c_str(), &root), 0);
  ASSERT_EQ(stat(where.lock.c_str(), &lock), 0);
  // Others get search permission only, enough for "nobody" to reach the lock folder inside.
  ASSERT_EQ(chmod(where.root.c_str(), 0711), 0);
  // The folder can be read and searched but not written, so creating a lock file in it has to
  // fail.
  ASSERT_EQ(chmod(where.lock.c_str(), 0555), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Giving up root cannot be undone within a process, so it happens in a child and the test
  // process keeps its rights.
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    // The order counts: groups and group id go first, because after setuid the process no longer
    // has the right to change them.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(3);
    const bool locked = LockDevice(0);
    const std::string reply = std::to_string(static_cast<int>(LastRefusal())) + " " + LastRefusalText();
    if (write(pipeFds[1], reply.data(), reply.size()) < 0) _exit(4);
    // The status tells the outcomes apart: 0 refused as expected, 1 locked after all, 3 could not
    // change user, 4 could not send the reply.
    _exit(locked ? 1 : 0);
  }
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the data and would block.
  close(pipeFds[1]);
  std::string reply;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, got);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The modes are restored before the first assertion on the result, since a failing one returns
  // at once and would leave the folders restricted.
  chmod(where.lock.c_str(), lock.st_mode & 07777);
  chmod(where.root.c_str(), root.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the lock must be refused; reply: " << reply;
  EXPECT_EQ(reply, std::to_string(static_cast<int>(Refusal::LockFolderNotWritable)) +
                       " lock folder " + where.lock +
                       ": not writable by this user (lock file of ttyACM0)");
}

// A port given as a path: the node itself, or links to it as udev's by-serial ones (relative,
// absolute, chained). The simulator's node is itself a link to its pseudo-terminal, so the first
// ttyACM name of the device folder on the way decides. The claim keeps the node's lock file.
TEST_F(SerialLinkTest, APortPathOrALinkToItResolvesToItsNode) {
  namespace fs = std::filesystem;
  const TestLocations& where = TestLocations::Get();
  StartSimulator(3);
  const std::string links = where.root + "/rheo/by-serial";
  fs::create_directories(links);
  // A relative target is resolved from the link's own folder: two levels up from rheo/by-serial is
  // the test root, then dev/ttyACM3.
  fs::create_symlink("../../dev/ttyACM3", links + "/TA1605123");
  fs::create_symlink(links + "/TA1605123", links + "/chained");
  for (const std::string& path :
       {where.dev + "/ttyACM3", links + "/TA1605123", links + "/chained",
        links + "/../../dev/./ttyACM3"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ResolvePortPath(path.c_str()), 3);
  }
  // A link to a node that has gone still names its port; the claim then finds no node.
  fs::create_symlink("../../dev/ttyACM9", links + "/unplugged");
  // No simulator was started on port 9, so the number can only come from the name the link leads
  // to.
  EXPECT_EQ(ResolvePortPath((links + "/unplugged").c_str()), 9);
  ASSERT_TRUE(FindDevice(ResolvePortPath((links + "/TA1605123").c_str())));
  EXPECT_EQ(ReadLockOwner(3), getpid()) << "the lock file is named after ttyACM3";
  // The port is released before the links used to find it are removed.
  DeviceClose();
  fs::remove_all(where.root + "/rheo");
}

TEST_F(SerialLinkTest, PathsThatLeadToNoPortAreRefusedWithWhy) {
  namespace fs = std::filesystem;
  const TestLocations& where = TestLocations::Get();
  StartSimulator(0);
  const std::string other = where.root + "/elsewhere";
  fs::create_directories(other);
  std::ofstream(other + "/ttyACM0").put('x');                   // a ttyACM name outside /dev
  fs::create_symlink(other + "/ttyACM0", other + "/outside");
  fs::create_symlink(where.dev + "/ttyUSB0", other + "/dangling");
  // Two links that point at each other: following them has to end in a refusal, not run forever.
  fs::create_symlink(other + "/loop2", other + "/loop1");
  fs::create_symlink(other + "/loop1", other + "/loop2");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {other + "/ttyACM0", other + "/ttyACM0: leads to no ttyACM node in " + where.dev},
      {other + "/outside", other + "/outside: leads to no ttyACM node in " + where.dev},
      {other + "/dangling",
       other + "/dangling: its link leads to " + where.dev + "/ttyUSB0, which is missing"},
      {other + "/loop1", other + "/loop1: leads to no ttyACM node in " + where.dev},
      {other + "/absent", other + "/absent: No such file or directory"},
      {where.dev + "/ttyACM00", where.dev + "/ttyACM00: No such file or directory"},
      {where.dev + "/ttyACM128", where.dev + "/ttyACM128: No such file or directory"},
      {"", "no port path given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SetRefusal(Refusal::None);
    // The cases share the result -1 and the refusal NoNode; only the text tells them apart.
    EXPECT_EQ(ResolvePortPath(c.path.c_str()), -1);
    EXPECT_EQ(LastConnectRefusal(), ConnectRefusal::NoNode);
    EXPECT_EQ(std::string(LastRefusalText()), c.reason);
  }
  fs::remove_all(other);
}

TEST_F(SerialLinkTest, WrongIdentificationIsRefusedAndItsLockRemoved) {
  struct Case {
    const char* name;
    devsim::Options options;
  };
  std::vector<Case> cases(3);
  cases[0].name = "silent";
  cases[0].options.silent = true;
  cases[1].name = "RH21";
  // As long as the accepted reply and different in one character, so the refusal must come from
  // comparing the content.
  cases[1].options.ident = Bytes("RH21\0", 5);
  cases[2].name = "four bytes";
  // The right letters without the closing zero byte: four bytes where five are expected, so the
  // claim has to give up on an incomplete reply.
  cases[2].options.ident = Bytes("RH20", 4);
  // Ports that answer nothing or too little are waited for until the timeout, so a short one keeps
  // the search quick.
  DeviceSetTimeoutSetting(300, 2000);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    StartSimulator(i, cases[i].options);
  }
  StartSimulator(3);
  // The search has to get past the three wrong devices on ports 0 to 2 and claim port 3.
  EXPECT_TRUE(FindDevice(-1));
  EXPECT_EQ(ReadLockOwner(3), getpid());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(access(LockFilePath(i).c_str(), F_OK), -1) << cases[i].name;
}

TEST_F(SerialLinkTest, ReadCountsOnTimeoutPartialDataAndHangUp) {
  devsim::Options options;
  options.ident = Bytes("RH20\0abc", 8);  // three bytes beyond the identification reply
  auto& simulator = StartSimulator(0, options);
  DeviceSetTimeoutSetting(200, 2000);
  ASSERT_TRUE(FindDevice(0));

  unsigned char buffer[5] = {};
  // Identification has used the first five of the eight bytes, so "abc" is left. A read of five
  // returns those 3 when the timeout ends, not an error.
  EXPECT_EQ(DeviceReadData(buffer, 5), 3) << "partial data then silence";
  EXPECT_EQ(memcmp(buffer, "abc", 3), 0);
  EXPECT_EQ(DeviceReadData(buffer, 5), -1) << "nothing at all within the timeout";

  g_nDeviceReadTimeout = 0;
  const auto start = steady_clock::now();
  EXPECT_EQ(DeviceReadData(buffer, 5), -1);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000)) << "timeout 0 must only test";

  // Longer than the 4 s allowed below, so a read that passes must have been ended by the hang-up
  // and not by its timeout.
  g_nDeviceReadTimeout = 5000;
  simulator.Unplug();
  EXPECT_FALSE(DeviceIsAlive());
  const auto hangUp = steady_clock::now();
  // 0 for a hang-up differs from the -1 of a timeout with no data.
  EXPECT_EQ(DeviceReadData(buffer, 5), 0) << "a hung-up port ends the read with what it has";
  EXPECT_LT(steady_clock::now() - hangUp, milliseconds(4000));
}

TEST_F(SerialLinkTest, WriteGoesOutInChunksOfSixtyFour) {
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(FindDevice(0));
  // Static because a lambda assigned to a plain function pointer cannot capture; the next line
  // clears what an earlier run in the same process left.
  static std::mutex chunksMutex;
  static std::vector<unsigned long> chunks;
  chunks.clear();
  auto* const original = g_pfnPortWrite;
  g_pfnPortWrite = [](int fd, const void* data, unsigned long length) -> long {
    {
      // The inner block ends the lock before the real write, so a slow port does not hold the
      // mutex.
      std::lock_guard<std::mutex> lock(chunksMutex);
      chunks.push_back(length);
    }
    return write(fd, data, length);
  };
  std::vector<unsigned char> packet(3200, 0);
  packet[0] = 0x01;  // a data packet, so the simulator classifies what it gets
  const int written = DeviceWriteData(packet.data(), 3200, 0);
  // Put back before any check, so the replacement does not outlive this transfer.
  g_pfnPortWrite = original;

  EXPECT_EQ(written, 3200);
  std::lock_guard<std::mutex> lock(chunksMutex);
  // 3200 bytes in pieces of 64 make exactly 50 calls, with no shorter one at the end.
  EXPECT_EQ(chunks, std::vector<unsigned long>(50, 64));
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::DataPacket, 1, milliseconds(5000)));
  EXPECT_EQ(simulator.UnclassifiedBytes(), 0u);
}

TEST_F(SerialLinkTest, NoPortMeansNoTransfer) {
  unsigned char byte = 0;
  // Without a port both transfers return 0 at once, not the -1 that stands for a timeout.
  EXPECT_EQ(DeviceReadData(&byte, 1), 0);
  EXPECT_EQ(DeviceWriteData(&byte, 1, 1), 0);
  EXPECT_FALSE(DeviceIsAlive());
}

TEST_F(SerialLinkTest, CloseEndsABlockedRead) {
  StartSimulator(0);
  ASSERT_TRUE(FindDevice(0));
  // Far longer than the 10 s limit below, so only the close can end the read in time.
  g_nDeviceReadTimeout = 20000;
  // A value the read does not return, so an unset result cannot pass for the expected -1.
  std::atomic<int> result{-100};
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    unsigned char buffer[5];
    result = DeviceReadData(buffer, 5);
    finished = true;
  });
  // Gives the reader time to enter the blocking read; the check that follows confirms it has not
  // returned.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(finished.load());
  const auto start = steady_clock::now();
  DeviceClose();
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(steady_clock::now() - start, milliseconds(10000)) << "ended by the close, not its timeout";
}

// A write held inside the system call: the close must wait for it, so that the descriptor the
// write uses is still the port's when the call goes ahead.
std::atomic<int> g_heldWrites{0};
std::atomic<bool> g_releaseWrite{false};
// Stands in for the port's write: it counts its entry, waits for the release flag and only then
// makes the real call. Its state is global because the pointer takes a plain function without
// context.
long HeldWrite(int fd, const void* data, unsigned long length) {
  ++g_heldWrites;
  while (!g_releaseWrite.load()) std::this_thread::sleep_for(milliseconds(1));
  return write(fd, data, length);
}

TEST_F(SerialLinkTest, CloseWaitsForTheTransferInFlight) {
  StartSimulator(0);
  ASSERT_TRUE(FindDevice(0));
  auto* const original = g_pfnPortWrite;
  // Replaced before the writer thread starts and restored only after both threads are joined, so
  // no thread reads the pointer while it changes.
  g_pfnPortWrite = HeldWrite;
  std::atomic<int> written{-100};
  std::thread writer([&] {
    const unsigned char stop = 'S';
    written = DeviceWriteData(&stop, 1, 1);
  });
  while (g_heldWrites.load() == 0) std::this_thread::sleep_for(milliseconds(1));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    DeviceClose();
    closed = true;
  });
  // Time enough for a close that does not wait to finish and set its flag.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(closed.load()) << "the port was closed under a write in flight";
  g_releaseWrite = true;
  writer.join();
  closer.join();
  g_pfnPortWrite = original;
  EXPECT_TRUE(closed.load());
  // The held write still delivers its byte: the close waited for it and did not cut it off.
  EXPECT_EQ(written.load(), 1);
  EXPECT_FALSE(DeviceIsConnected());
}

TEST_F(SerialLinkTest, CloseRacingTransfersNeverTouchesAReusedDescriptor) {
  StartSimulator(0);
  // Short timeouts keep the workers cycling, so that many transfers meet each close.
  DeviceSetTimeoutSetting(50, 200);
  std::atomic<bool> stop{false};
  std::atomic<long> transfers{0};
  auto worker = [&](bool writer) {
    unsigned char buffer[64] = {};
    while (!stop.load()) {
      const int n = writer ? DeviceWriteData(buffer, 64, 0) : DeviceReadData(buffer, 64);
      // The results allowed at any moment of a close or claim: -1, 0 with no port, or a count of
      // up to the 64 bytes asked for.
      EXPECT_GE(n, -1);
      EXPECT_LE(n, 64);
      ++transfers;
    }
  };
  std::vector<std::thread> workers;
  // Even indices write and odd ones read, which gives two of each.
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker, i % 2 == 0);
  // Stops and joins the workers on every way out. A failing ASSERT returns early, and destroying a
  // thread that is still joinable would end the whole process. It is declared after the flag and
  // the threads, so it is destroyed before them.
  struct JoinAll {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~JoinAll() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } joinAll{stop, workers};

  // Each close is followed by pipes that take the freed descriptor numbers: a transfer that kept
  // using its old number would write into one of them.
  int leaked = 0;
  for (int round = 0; round < 40; ++round) {
    // The readers may take the identification reply for themselves; then the claim is retried.
    bool claimed = false;
    for (int attempt = 0; attempt < 100 && !claimed; ++attempt) claimed = FindDevice(0);
    ASSERT_TRUE(claimed) << "round " << round;
    std::this_thread::sleep_for(milliseconds(5));
    DeviceClose();
    // New descriptors take the lowest free numbers, so eight of them at once are bound to cover
    // the one just closed.
    int fds[4][2];
    // Non-blocking, so that reading an empty pipe below returns at once.
    for (auto& p : fds) ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    // Leaves time for a late transfer to reach one of the pipes before they are checked.
    std::this_thread::sleep_for(milliseconds(5));
    for (auto& p : fds) {
      char byte;
      // Nothing in the test writes to these pipes, so a single byte means that a worker used an
      // old descriptor number.
      if (read(p[0], &byte, 1) > 0) ++leaked;
      close(p[0]);
      close(p[1]);
    }
  }
  EXPECT_EQ(leaked, 0);
  // Guards against an empty success: with no transfers at all, nothing could have leaked.
  EXPECT_GT(transfers.load(), 0);
}

}  // namespace
