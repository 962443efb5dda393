// `rheo demo`: a virtual simulator in a temporary directory, found and claimed through the
// library exactly as a device would be; a built-in record played on it for a few seconds; what
// the simulator received, and a 12-lead strip of what it actually played, decoded from its DAC
// codes. Everything it created is removed again.
#include <rheo/rheo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "Interrupt.h"
#include "LeadStrip.h"
#include "StripOutput.h"
#include "PlayedLeads.h"
#include "SourceLoader.h"
#include "TextFile.h"
#include "VirtualSimulator.h"

#ifndef RHEO_DEMO_SVG
// Builds a temporary tree, points the library at it through environment variables, starts a
// virtual simulator there and plays a built-in record through an ordinary device session. Once the
// session has closed and the simulator has stopped, its recorded slots are decoded into leads and
// drawn as an SVG strip. The order is fixed: the variables must be set before the library is first
// used, and the simulator must be running before Connect. Cleanup rests on destructors, so each
// early return also removes the tree.
#define RHEO_DEMO_SVG "demo.svg"
#endif

namespace {

constexpr const char* kCommand = "demo";
constexpr const char* kDemoSource = "builtin:ANE20000";
constexpr double kDefaultSeconds = 3;

// The temporary tree of the demo; removed on every way out.
class DemoDirectory {
 public:
  // mkdtemp replaces the X's in pattern in place, so it needs a local array rather than a literal.
  // m_root is set before the subfolders are made, so the destructor also removes a tree that was
  // only partly created.
  bool Create() {
    char pattern[] = "/tmp/rheo-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    m_root = pattern;
    std::error_code error;
    return std::filesystem::create_directory(m_root / "dev", error) &&
           std::filesystem::create_directory(m_root / "lock", error) &&
           std::filesystem::create_directory(m_root / "dac", error);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
  // m_root means that no directory was made.
  ~DemoDirectory() {
    std::error_code error;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, error);
  }
  std::filesystem::path Path(const char* name) const { return m_root / name; }

 private:
  std::filesystem::path m_root;
};

void PrintHelp() {
  printf("usage: rheo demo [--seconds S] [--svg FILE]\n"
         "Starts a virtual simulator in a temporary directory, connects to it through the\n"
         "library, plays the built-in record ANE20000 on it for S seconds (default 3), prints\n"
         "what the simulator received, writes a 12-lead strip of what it played, decoded from\n"
         "its DAC codes, to FILE (default %s) and removes everything else it created.\n",
         RHEO_DEMO_SVG);
}

}  // namespace

int RunDemo(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--seconds", true}, {"--svg", true}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  // Remains in force when --seconds is absent, because GetNumber then leaves it alone.
  double seconds = kDefaultSeconds;
  if (!GetNumber(line, "--seconds", 0.1, 10, seconds, error))
    return Fail(kCommand, error, kExitUsage);
  if (!line.positional.empty())
    return Fail(kCommand, "takes no argument '" + line.positional[0] + "'.", kExitUsage);
  const std::string svgPath = line.Has("--svg") ? line.values["--svg"] : RHEO_DEMO_SVG;

  InterruptWatch interrupt;
  // Declared before the simulator and the session, so it is destroyed after them and the tree
  // outlives its users.
  DemoDirectory directory;
  if (!directory.Create())
    return Fail(kCommand, "cannot create a temporary directory under /tmp.");
  // The library reads its locations once, at first use: point them at the demo's tree first. An
  // empty calibration folder keeps the codes uncorrected, so that they decode exactly.
  setenv("RHEO_DEV_DIR", directory.Path("dev").c_str(), 1);
  // The final 1 replaces a value already set in the environment, so the demo does not pick up the
  // user's own folders.
  setenv("RHEO_LOCK_DIR", directory.Path("lock").c_str(), 1);
  setenv("RHEO_DAC_DIR", directory.Path("dac").c_str(), 1);

  devsim::Options options;
  options.dir = directory.Path("dev");
  // The same port number is passed to Connect below.
  options.port = 0;
  devsim::VirtualSimulator simulator(options);
  if (!simulator.Start(&error))
    return Fail(kCommand, "the virtual simulator did not start: " + error);
  printf("librheo %s\n", FormatVersion(RHEOGetVersion()).c_str());
  printf("virtual simulator at %s\n", simulator.NodePath().c_str());

  LoadedSource loaded;
  int dacBits = 12;
  std::string serial;
  {
    // The inner block ends the session before simulator.Stop, so the library lets go of the device
    // while it still exists. What is needed later, dacBits and serial, is copied out first.
    DeviceSession session;
    if (!session.Connect(0, kDefaultConnectTimeoutMs, error)) return Fail(kCommand, error);
    dacBits = DacBitsOfConnectedDevice();
    serial = RHEOGetSerialNumber();
    printf("connected: serial number %s, %d-bit DAC\n", serial.c_str(), dacBits);
    if (!LoadSource(kDemoSource, loaded, error)) return Fail(kCommand, error);
    if (!RHEOOutputWaveform(0, nullptr, nullptr))
      return Fail(kCommand, std::string("the simulator did not start playing '") + kDemoSource +
                                "'.");
    printf("playing %s (%.1f s, %d samples/s) for %.1f s\n", kDemoSource, loaded.seconds,
           loaded.rate, seconds);
    // The steady clock is unaffected by changes to the system time. Playing ends at the deadline,
    // on a signal or when the device is lost, whichever comes first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (interrupt.Signal() == 0 && !session.Lost() && std::chrono::steady_clock::now() < until)
      interrupt.Wait(50);
    RHEOStopOutput();
    if (session.Lost()) return Fail(kCommand, "the virtual simulator was lost while playing.");
  }
  simulator.Stop();
  // Follows the shell convention for signals: an interrupt, signal 2, gives status 130. No strip
  // is written in that case.
  if (interrupt.Signal() != 0) return 128 + interrupt.Signal();

  const auto starts = simulator.StartCommands();
  // The rate the simulator was last told to use takes precedence over that of the loaded source,
  // because the played slots are timed by it.
  const double rate = starts.empty() ? loaded.rate : starts.back().rate;
  printf("simulator: start command at %g samples/s, %llu packets, %llu samples played, "
         "%llu underruns, %llu malformed packets, %llu data requests\n",
         rate, static_cast<unsigned long long>(simulator.Packets()),
         static_cast<unsigned long long>(simulator.SamplesPlayed()),
         static_cast<unsigned long long>(simulator.Underruns()),
         static_cast<unsigned long long>(simulator.MalformedPackets()),
         static_cast<unsigned long long>(simulator.DataRequestsSent()));

  const LeadSamples played = LeadsFromPlayedSlots(simulator.PlayedFrames(), dacBits, rate);
  // This check also guards played.back() below, which needs at least one sample.
  if (played.empty()) return Fail(kCommand, "the virtual simulator played no sample.");
  const std::string title = std::string("what the virtual simulator played of ") + kDemoSource +
                            ", decoded from its DAC codes";
  Strip strip;
  // Strip keeps a pointer, so played must stay alive and unchanged until rendering is done.
  strip.samples = &played;
  // One sample period is added because the last sample also lasts for one: at 500 samples/s a last
  // time of 2.998 s gives 3 s. The requested duration caps the result.
  strip.seconds = std::min(played.back().time + 1 / rate, seconds);
  strip.title = title;
  strip.device = "played on the virtual simulator " + serial + " (" + std::to_string(dacBits) +
                 "-bit DAC)";
  strip.made = NowText();
  std::string svg;
  // The file is written only if rendering succeeded, and error comes from whichever step failed.
  if (!RenderStripSvg(strip, svg, error) || !WriteTextFile(svgPath, svg, error))
    return Fail(kCommand, error);
  printf("wrote %s: 12-lead strip of the %zu samples played\n", svgPath.c_str(), played.size());
  return 0;
}
