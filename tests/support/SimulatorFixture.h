// Test harness for code that talks to a device: the library's device and lock directories point
// at a private tree of this test process, and virtual simulators are started in it.
#ifndef RHEO_TESTS_SIMULATOR_FIXTURE_H
#define RHEO_TESTS_SIMULATOR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VirtualSimulator.h"

// Created at first use, before the library reads its locations; removed at process exit.
struct TestLocations {
  std::string root, dev, lock, dac;
  static const TestLocations& Get();
};

std::string LockFilePath(int port);
// The process id a lock file records, or nullopt when it is missing or shorter than 4 bytes.
std::optional<int32_t> ReadLockOwner(int port);
void WriteLockFile(int port, const void* bytes, size_t length);

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a simulator linked as ttyACM<port> in the test's device directory.
  devsim::VirtualSimulator& StartSimulator(int port, devsim::Options options = {});
  // Starts a simulator on port 0 and connects the library to it.
  devsim::VirtualSimulator& ConnectSimulator(devsim::Options options = {});
  // Stops any output, turns looping off and frees the library, as a host leaving does.
  static void EndLibrarySession();

 private:
  std::vector<std::unique_ptr<devsim::VirtualSimulator>> m_simulators;
};

#endif  // RHEO_TESTS_SIMULATOR_FIXTURE_H
