/*
 * Gives the test process its own device, lock and DAC folders, named to the library through
 * environment variables, and runs virtual simulators in them. The folders are made once and last
 * until the process exits, while simulators and lock files last for one test. SetUp makes sure the
 * variables are set before the test body can call the library.
 */
#include "SimulatorFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <rheo/rheo.h>

const TestLocations& TestLocations::Get() {
  // The initializer runs once, at the first call. The object is never deleted, so the exit handler
  // can still read root from it.
  static const TestLocations* locations = [] {
    auto* made = new TestLocations;
    char pattern[] = "/tmp/rheo-dev-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    made->root = pattern;
    made->dev = made->root + "/dev";
    made->lock = made->root + "/lock";
    made->dac = made->root + "/dac";
    std::filesystem::create_directory(made->dev);
    std::filesystem::create_directory(made->lock);
    std::filesystem::create_directory(made->dac);
    setenv("RHEO_DEV_DIR", made->dev.c_str(), 1);
    setenv("RHEO_LOCK_DIR", made->lock.c_str(), 1);
    setenv("RHEO_DAC_DIR", made->dac.c_str(), 1);
    atexit([] {
      std::error_code error;
      std::filesystem::remove_all(TestLocations::Get().root, error);
    });
    return made;
  }();
  return *locations;
}

std::string LockFilePath(int port) {
  return TestLocations::Get().lock + "/tarnwell.ACM" + std::to_string(port) + ".lock";
}

std::optional<int32_t> ReadLockOwner(int port) {
  const int fd = open(LockFilePath(port).c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  int32_t pid = 0;
  const ssize_t got = read(fd, &pid, sizeof pid);
  close(fd);
  // A file shorter than four bytes has no owner; of a longer one only the first four bytes count,
  // in the machine's byte order.
  if (got != static_cast<ssize_t>(sizeof pid)) return std::nullopt;
  return pid;
}

void WriteLockFile(int port, const void* bytes, size_t length) {
  const int fd = open(LockFilePath(port).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes, length), static_cast<ssize_t>(length));
  close(fd);
}

void SimulatorTest::SetUp() { TestLocations::Get(); }

void SimulatorTest::TearDown() {
  // Every simulator is stopped before the first is destroyed.
  for (auto& simulator : m_simulators) simulator->Stop();
  m_simulators.clear();
  std::error_code error;
  // The lock folder itself stays; emptying it keeps one test's lock files from being seen by the
  // next.
  for (const auto& entry : std::filesystem::directory_iterator(TestLocations::Get().lock, error))
    std::filesystem::remove(entry.path(), error);
}

devsim::VirtualSimulator& SimulatorTest::StartSimulator(int port, devsim::Options options) {
  // Whatever folder and port the caller put in options are overwritten.
  options.dir = TestLocations::Get().dev;
  options.port = port;
  auto simulator = std::make_unique<devsim::VirtualSimulator>(options);
  std::string error;
  // A function that returns a reference cannot use ASSERT, so after a failed start the test goes
  // on with this simulator.
  EXPECT_TRUE(simulator->Start(&error)) << error;
  m_simulators.push_back(std::move(simulator));
  // The vector holds pointers, so this reference survives later starts and ends at TearDown.
  return *m_simulators.back();
}

devsim::VirtualSimulator& SimulatorTest::ConnectSimulator(devsim::Options options) {
  auto& simulator = StartSimulator(0, options);
  EXPECT_TRUE(RHEOConnect(0, 5000));
  return simulator;
}

void SimulatorTest::EndLibrarySession() {
  RHEOStopOutput();
  RHEOEnableLoop(false);
  RHEOFree();
}
