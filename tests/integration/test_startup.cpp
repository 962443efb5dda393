// What a record tool's process loads and starts: `rheo sigamp`, `ann` and `nst` map neither the
// PDF drawing (cairo, and the X11 libraries it brings), the server's HTTP and TLS libraries nor
// the plans' TOML reader, and start no thread; the commands that need them still load them. The libraries are read from
// the dynamic loader's own trace (LD_DEBUG=libs), the threads from a preloaded counter
// (support/ThreadLog.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "Recordings.h"
#include "TempDir.h"

namespace {

const std::string kData = RHEO_DATA_DIR;
// What only the PDF drawing and the server bring.
const char* const kHeavy[] = {"libcairo", "libX11", "libfontconfig", "libssl", "libcrypto",
                              "libcpp-httplib", "libtomlplusplus"};

struct Startup {
  Result result;
  std::vector<std::string> heavy;  // the libraries of kHeavy the process loaded
  int threads = 0;                 // threads it started
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef RHEO_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime must be the first library: nothing can be preloaded";
#endif
  }

  Startup Run(const std::vector<std::string>& args) {
    const std::string log = m_dir.File("threads-" + std::to_string(++m_runs));
    setenv("LD_DEBUG", "libs", 1);
    setenv("LD_PRELOAD", RHEO_THREAD_LOG_LIBRARY, 1);
    setenv("RHEO_TEST_THREAD_LOG", log.c_str(), 1);
    Startup startup;
    startup.result = RunCli(args);
    unsetenv("LD_DEBUG");
    unsetenv("LD_PRELOAD");
    unsetenv("RHEO_TEST_THREAD_LOG");
    std::istringstream trace(startup.result.err);
    for (std::string line; std::getline(trace, line);) {
      if (line.find("calling init:") == std::string::npos) continue;
      for (const char* name : kHeavy)
        if (line.find(name) != std::string::npos) startup.heavy.push_back(line);
    }
    std::ifstream started(log);
    for (std::string line; std::getline(started, line);) ++startup.threads;
    return startup;
  }

  TempDir m_dir{"rheo-startup"};
  int m_runs = 0;
};

TEST_F(StartupTest, RecordToolsLoadNoDrawingOrServerAndStartNoThread) {
  const std::string record = kData + "/100s";
  RHEO_SKIP_WITHOUT_RECORDING(record + ".hea");
  const std::vector<std::vector<std::string>> tools = {
      {"sigamp", record},
      {"ann", record},
      {"nst", record, record, m_dir.File("mix"), "--snr", "6"}};
  for (const auto& args : tools) {
    SCOPED_TRACE(args[0]);
    const Startup startup = Run(args);
    ASSERT_EQ(startup.result.status, 0) << startup.result.err.substr(0, 2000);
    EXPECT_TRUE(startup.heavy.empty()) << startup.heavy.front();
    EXPECT_EQ(startup.threads, 0) << "a record tool starts no library thread";
  }
}

// The controls: the same trace and counter do see what the other commands load and start.
TEST_F(StartupTest, CommandsThatNeedThemStillLoadThemAndStartThreads) {
  setenv("RHEO_DEV_DIR", m_dir.Path().c_str(), 1);  // no device: the search finds none
  const Startup info = Run({"info", "--timeout", "200"});
  unsetenv("RHEO_DEV_DIR");
  EXPECT_GE(info.threads, 1) << "the connection search runs on a library thread";
#ifdef RHEO_HAVE_CAIRO
  const Startup pdf = Run({"preview", "sine:1:1", "--seconds", "1", "--pdf", m_dir.File("s.pdf")});
  ASSERT_EQ(pdf.result.status, 0) << pdf.result.err.substr(0, 2000);
  EXPECT_TRUE(std::any_of(pdf.heavy.begin(), pdf.heavy.end(), [](const std::string& line) {
    return line.find("libcairo") != std::string::npos;
  })) << "a PDF is drawn with cairo";
#endif
#ifdef RHEO_HAVE_TOML
  const Startup run = Run({"run", "--help"});
  ASSERT_EQ(run.result.status, 0) << run.result.err.substr(0, 2000);
  EXPECT_TRUE(std::any_of(run.heavy.begin(), run.heavy.end(), [](const std::string& line) {
    return line.find("libtomlplusplus") != std::string::npos;
  })) << "a plan is read with toml++";
#endif
}

}  // namespace
