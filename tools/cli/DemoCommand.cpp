// `rheo demo`: a virtual simulator in a temporary directory, found and claimed through the
// library exactly as a device would be, then everything removed again.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Commands.h"
#include "VirtualSimulator.h"

namespace {

constexpr unsigned int kConnectTimeoutMs = 5000;
constexpr unsigned int kPlaySeconds = 3;

std::string FormatVersion(unsigned int version) {
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
           (version >> 8) & 0xFF, version & 0xFF);
  return text;
}

// The temporary tree of the demo; removed on every way out.
class DemoDirectory {
 public:
  bool Create() {
    char pattern[] = "/tmp/rheo-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    m_root = pattern;
    std::error_code error;
    return std::filesystem::create_directory(m_root / "dev", error) &&
           std::filesystem::create_directory(m_root / "lock", error);
  }
  ~DemoDirectory() {
    std::error_code error;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, error);
  }
  std::filesystem::path Dev() const { return m_root / "dev"; }
  std::filesystem::path Lock() const { return m_root / "lock"; }

 private:
  std::filesystem::path m_root;
};

}  // namespace

int RunDemo(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      printf("usage: rheo demo\n"
             "Starts a virtual simulator in a temporary directory, connects to it through the\n"
             "library, prints what was found, plays a sine on it for a few seconds, prints what\n"
             "the simulator played and removes everything it created.\n");
      return 0;
    }
    fprintf(stderr, "rheo demo: unknown option '%s'.\n", argv[i]);
    return 2;
  }

  DemoDirectory directory;
  if (!directory.Create()) {
    fprintf(stderr, "rheo demo: cannot create a temporary directory under /tmp.\n");
    return 1;
  }
  // The library reads its locations once, at first use: point them at the demo's tree first.
  setenv("RHEO_DEV_DIR", directory.Dev().c_str(), 1);
  setenv("RHEO_LOCK_DIR", directory.Lock().c_str(), 1);

  devsim::Options options;
  options.dir = directory.Dev();
  options.port = 0;
  devsim::VirtualSimulator simulator(options);
  std::string error;
  if (!simulator.Start(&error)) {
    fprintf(stderr, "rheo demo: the virtual simulator did not start: %s\n", error.c_str());
    return 1;
  }

  const unsigned int version = RHEOGetVersion();
  printf("librheo %s (%u)\n", FormatVersion(version).c_str(), version);
  printf("virtual simulator at %s\n", simulator.NodePath().c_str());
  if (!RHEOConnect(-1, kConnectTimeoutMs)) {
    fprintf(stderr, "rheo demo: no simulator was found within %u ms.\n", kConnectTimeoutMs);
    simulator.Stop();
    return 1;
  }
  printf("connected: the simulator answered identification\n");
  printf("serial number %s\n", RHEOGetSerialNumber());
  MODEL_INFORMATION_EX model = {};
  if (GetModelInfo(&model)) {
    // Model numbers above 20 take 16-bit DAC codes.
    const int modelNumber = static_cast<unsigned char>(model.szModelCode[2]);
    printf("model number %d: %d-bit DAC\n", modelNumber, modelNumber > 20 ? 16 : 12);
  } else {
    printf("no hardware-information block: 12-bit DAC\n");
  }

  // A 1 Hz, 2 mV sine for a few seconds, then what the simulator saw.
  if (!RHEOLoadWaveform(WAVEFORM_SINE, 1.0, 2.0) || !RHEOOutputWaveform(0, nullptr, nullptr)) {
    fprintf(stderr, "rheo demo: the sine did not start playing on the simulator.\n");
    RHEOFree();
    simulator.Stop();
    return 1;
  }
  printf("playing a 1 Hz, 2 mV sine for %u s\n", kPlaySeconds);
  std::this_thread::sleep_for(std::chrono::seconds(kPlaySeconds));
  RHEOStopOutput();
  RHEOFree();
  simulator.Stop();
  printf("simulator: %llu packets, %llu samples played, %llu underruns, %llu malformed packets\n",
         static_cast<unsigned long long>(simulator.Packets()),
         static_cast<unsigned long long>(simulator.SamplesPlayed()),
         static_cast<unsigned long long>(simulator.Underruns()),
         static_cast<unsigned long long>(simulator.MalformedPackets()));
  return 0;
}
