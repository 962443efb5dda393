// rheo-soak: plays a looping record on a virtual simulator (a separate rheo-devsim process) for a
// long time and reports what a host and a device would have seen: underruns, malformed packets,
// request-to-packet latency, this process's resident memory, descriptors and threads at the start
// and end, lead-value records against samples played, and whether every pass the device played
// equals the first one. Exits 0 only when none of the limits is broken. `make soak` runs it.
//
//   rheo-soak [--minutes M] [--source SOURCE] [--work DIR] [--max-underruns N]
//             [--max-rss-growth-kb K]
//
// SOURCE is a source of the `rheo` host (docs/cli.md); by default the MIT record 100s of the
// shared recordings when they are there, else builtin:ANE20000. SIGINT or SIGTERM ends the run
// early, with the report of what ran.
#include <dirent.h>
#include <rheo/rheo.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureCheck.h"
#include "DevsimProcess.h"
#include "SourceLoader.h"

namespace {

// The slots of one 12-bit packet: when the output stops, the device may have played up to about
// this many more (or fewer) than the library has reported as lead values.
constexpr uint64_t kSlotsPerPacket = 250;

// The handler does nothing but set this flag, in a type a signal handler may write; SleepUntil and
// the report loop poll it.
volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

// Atomic because the callbacks may add to them on a library thread while main reads them for its
// progress lines. Relaxed order is enough for the record counts, since no other data is published
// through them.
std::atomic<uint64_t> g_leadRecords{0};
std::atomic<uint64_t> g_lastRecords{0};
std::atomic<uint64_t> g_nonFiniteRecords{0};
std::atomic<uint64_t> g_connectionLosses{0};

void OnLeadValues(double, double, double* values, bool last) {
  g_leadRecords.fetch_add(1, std::memory_order_relaxed);
  if (last) g_lastRecords.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < 12; ++i)
    if (!std::isfinite(values[i])) {
      // A record counts once however many of its twelve values are infinite or NaN, so this figure
      // can be set against the number of records.
      g_nonFiniteRecords.fetch_add(1, std::memory_order_relaxed);
      break;
    }
}

// Only losses are counted; a report of being connected changes nothing. A single loss fails the
// verdict, even if the connection comes back.
void OnConnection(bool connected) {
  if (!connected) g_connectionLosses.fetch_add(1);
}

// The limits here decide the exit status. With the defaults one underrun already fails the run,
// and resident memory may grow by 16 * 1024 = 16384 kB between the start and end measurements.
struct Settings {
  double minutes = 30;
  std::string source;
  std::string work;  // kept when given; a temporary folder otherwise
  uint64_t maxUnderruns = 0;
  long maxRssGrowthKb = 16 * 1024;
};

// Returns false after printing a sentence, which main turns into exit status 2; --help leaves the
// process at once with 0. Except for --help, each option takes the next argument as its value, so
// a missing value is reported before the option's name is looked at.
bool ParseArguments(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::printf("usage: rheo-soak [--minutes M] [--source SOURCE] [--work DIR] "
                  "[--max-underruns N] [--max-rss-growth-kb K]\n");
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "rheo-soak: %s needs a value.\n", option.c_str());
      return false;
    }
    const std::string value = argv[++i];
    char* end = nullptr;
    if (option == "--minutes") {
      settings.minutes = std::strtod(value.c_str(), &end);
      // Written as !(minutes > 0) so that NaN is refused too, since NaN compares false with
      // everything. The upper bound is a week, 7 * 24 * 60 = 10080 minutes.
      if (*end != '\0' || !(settings.minutes > 0) || settings.minutes > 7 * 24 * 60) {
        std::fprintf(stderr, "rheo-soak: --minutes takes a number above 0, not %s.\n",
                     value.c_str());
        return false;
      }
    } else if (option == "--source") {
      settings.source = value;
    } else if (option == "--work") {
      settings.work = value;
    } else if (option == "--max-underruns" || option == "--max-rss-growth-kb") {
      const long long number = std::strtoll(value.c_str(), &end, 10);
      if (*end != '\0' || number < 0) {
        std::fprintf(stderr, "rheo-soak: %s takes a whole number of 0 or more, not %s.\n",
                     option.c_str(), value.c_str());
        return false;
      }
      if (option == "--max-underruns")
        settings.maxUnderruns = static_cast<uint64_t>(number);
      else
        settings.maxRssGrowthKb = static_cast<long>(number);
    } else {
      std::fprintf(stderr, "rheo-soak: unknown option %s.\n", option.c_str());
      return false;
    }
  }
  // Chosen after the loop so that a --source anywhere on the command line wins. Only the header's
  // readability is tested here; a record that cannot be loaded is reported later by LoadSource.
  if (settings.source.empty()) {
    const std::string record = std::string(RHEO_DATA_DIR) + "/100s.hea";
    settings.source = access(record.c_str(), R_OK) == 0 ? "mit:" + record : "builtin:ANE20000";
  }
  return true;
}

// This process as the kernel sees it.
struct ProcessFigures {
  long rssKb = 0;
  long peakRssKb = 0;
  int descriptors = 0;
  int threads = 0;  // but the library's own (monitor, dispatcher): they start with the first
                    // claim and output and last until the library is unloaded
};

// Returns the number after "name:" in the process status, in kB for the memory fields, or -1 when
// there is no such line. The colon in the prefix test keeps a longer field name from matching, and
// atol skips the padding and stops at the unit.
long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// Counts the entries whose names do not start with a dot, which leaves out "." and "..", or
// returns -1 when the directory cannot be opened.
int CountEntries(const char* path) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  // While the descriptor folder is being read, the directory stream itself holds a descriptor that
  // is listed there: six entries mean five descriptors of the process.
  return count - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // opendir's own
}

// Takes the number of tasks, then reads each task's name and subtracts the library's two lasting
// threads. Without that, the count after freeing would stay above the one taken before connecting,
// and the last check would fail.
int CountThreads() {
  int count = CountEntries("/proc/self/task");
  DIR* directory = opendir("/proc/self/task");
  if (directory == nullptr) return -1;
  while (const dirent* entry = readdir(directory)) {
    std::string comm;
    std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm") >> comm;
    if (comm == "rheo-monitor" || comm == "rheo-dispatch") --count;
  }
  closedir(directory);
  return count;
}

// The values must stand in the order of the fields of ProcessFigures. StatusField has closed its
// file by the time descriptors are counted, so measuring does not add to its own figure.
ProcessFigures MeasureProcess() {
  return {StatusField("VmRSS"), StatusField("VmHWM"), CountEntries("/proc/self/fd"),
          CountThreads()};
}

// A number of the simulator's one-line JSON summary: the first "key": after the text after.
double SummaryNumber(const std::string& json, const std::string& key, const std::string& after = {}) {
  // A key such as "max" is looked for only behind the quoted section name, so that an earlier key
  // of the same name is passed over. A missing section or key gives NaN, which fails every
  // comparison it enters and so fails the checks that use it.
  size_t at = after.empty() ? 0 : json.find("\"" + after + "\"");
  if (at == std::string::npos) return NAN;
  at = json.find("\"" + key + "\":", at);
  if (at == std::string::npos) return NAN;
  // The 3 covers the two quotes and the colon: for p50 the number begins six characters after the
  // match.
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// Taken from the monotonic clock so that setting the system time during a long run neither
// shortens nor stretches it.
double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Sleeps in short steps so a signal ends the run within a fraction of a second.
void SleepUntil(double deadline) {
  while (!g_interrupted && MonotonicSeconds() < deadline) usleep(100000);
}

// Prints one line per check and remembers any failure, so a broken limit does not hide the checks
// after it. main takes its exit status from Failed().
class Verdict {
 public:
  void Check(bool ok, const std::string& what) {
    std::printf("  %-5s %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok) m_failed = true;
  }
  bool Failed() const { return m_failed; }

 private:
  bool m_failed = false;
};

// Rounds to the given decimals, none by default. A number absent from the summary shows up as nan
// in the report.
std::string Figure(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, settings)) return 2;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  const bool keepWork = !settings.work.empty();
  std::error_code failure;
  if (keepWork) {
    // The error is not looked at here: if the folder could not be made, creating its subfolders
    // below fails and is reported.
    std::filesystem::create_directories(settings.work, failure);
  } else {
    char pattern[] = "/tmp/rheo-soak-XXXXXX";
    // mkdtemp fills in the X characters in place, hence the writable array. On failure
    // settings.work stays empty, which the next test catches.
    if (mkdtemp(pattern) != nullptr) settings.work = pattern;
  }
  const std::filesystem::path work = settings.work;
  // create_directories returns true only when it created something, so a --work folder that
  // already contains dev or lock is refused. Each run thus starts with empty device and lock
  // folders.
  if (settings.work.empty() || !std::filesystem::create_directories(work / "dev", failure) ||
      !std::filesystem::create_directories(work / "lock", failure)) {
    std::fprintf(stderr, "rheo-soak: cannot make a fresh work folder (%s).\n",
                 settings.work.c_str());
    return 1;
  }
  // The library reads its locations at first use, which comes after these.
  setenv("RHEO_DEV_DIR", (work / "dev").c_str(), 1);
  setenv("RHEO_LOCK_DIR", (work / "lock").c_str(), 1);
  setenv("RHEO_DAC_DIR", work.c_str(), 1);
  const std::string capturePath = work / "capture.csv", summaryPath = work / "summary.json";

  std::printf("soak: %s for %s min, work folder %s\n", settings.source.c_str(),
              Figure(settings.minutes, 2).c_str(), settings.work.c_str());
  std::fflush(stdout);

  // Stays 1 until the output section has been passed. The failing branches below do not return but
  // fall through to the common cleanup, which frees the library and stops the simulator.
  int status = 1;
  DevsimProcess device;
  std::string error;
  auto loaded = std::make_unique<LoadedSource>();
  long recordRate = 0, recordSamples = 0;  // of a record source; 0 for a generated waveform
  ProcessFigures baseline, beforeOutput, atStart, atEnd;
  double played = 0, startSecond = 0;
  bool outputStarted = false;
  // Each step runs only when the one before succeeded. The baseline is measured between starting
  // the simulator and RHEOInit, so it includes what the simulator's process object holds open but
  // nothing of the library's connection.
  if (!device.Start(RHEO_DEVSIM_BIN,
                    {"--dir", (work / "dev").string(), "--port", "0", "--capture", capturePath,
                     "--summary", summaryPath},
                    5000, error)) {
    std::fprintf(stderr, "rheo-soak: %s.\n", error.c_str());
  } else if ((baseline = MeasureProcess(), !RHEOInit(OnConnection) || !RHEOConnect(0, 5000))) {
    std::fprintf(stderr, "rheo-soak: the library did not connect to the simulator.\n");
  } else if (!LoadSource(settings.source, *loaded, error)) {
    std::fprintf(stderr, "rheo-soak: %s\n", error.c_str());
  } else {
    if (loaded->header != nullptr) {
      recordRate = loaded->header->SamplingFrequency;
      recordSamples = loaded->header->NumberOfSamples;
    }
    RHEOEnableLoop(true);
    // Measured with the record already loaded, so the report can tell the memory of loading from
    // that of playing.
    beforeOutput = MeasureProcess();
    const double begin = MonotonicSeconds();
    outputStarted = RHEOOutputWaveform(0, OnLeadValues, nullptr);
    if (!outputStarted) std::fprintf(stderr, "rheo-soak: the output did not start.\n");
    const double total = settings.minutes * 60;
    // For 30 minutes the mark is at 10 s; for a 12 s run it is at a quarter, 3 s, which leaves
    // most of a short run to be compared with it.
    const double startMark = std::min(10.0, total / 4);  // the memory baseline, once warmed up
    SleepUntil(begin + startMark);
    atStart = MeasureProcess();
    startSecond = MonotonicSeconds() - begin;
    // A progress line each minute, or ten steps in a run shorter than ten minutes: 1.2 s for a 12
    // s run.
    const double step = std::min(60.0, total / 10);
    // Starts at the first multiple of step after the start mark. The 1e-9 matters when the mark is
    // itself a multiple: for 100 s, mark and step are both 10, and ceil(1 + 1e-9) = 2 puts the
    // first line at 20 s.
    for (double next = step * std::ceil(startMark / step + 1e-9); outputStarted && !g_interrupted;
         next += step) {
      // Capped at total so the last line falls on the end of the run: for 1830 s the step after
      // 1800 would be 1860, and the sleep ends at 1830 instead. A signal cuts the sleep short, and
      // one more line is printed before the loop ends.
      SleepUntil(begin + std::min(next, total));
      const double now = MonotonicSeconds() - begin;
      const ProcessFigures figures = MeasureProcess();
      std::printf("soak: %7.1f s  lead-value records %llu  rss %ld kB  fds %d  threads %d\n", now,
                  static_cast<unsigned long long>(g_leadRecords.load()), figures.rssKb,
                  figures.descriptors, figures.threads);
      std::fflush(stdout);
      if (now >= total) break;
    }
    // Measured before RHEOStopOutput, because the verdict compares threads and descriptors with
    // those at the start mark, when the output was running too.
    atEnd = MeasureProcess();
    played = MonotonicSeconds() - begin;
    RHEOStopOutput();
    // Also reached when the output did not start; outputStarted tells that case apart below.
    status = 0;
  }
  RHEOFree();
  loaded.reset();  // the record's header holds its open signal file
  // The kernel may list a joined thread for a moment longer.
  ProcessFigures afterFree = MeasureProcess();
  // Waits at most 50 * 20 ms = 1 s for the thread count to come down; a thread still there after
  // that is left for the verdict to report.
  for (int i = 0; i < 50 && afterFree.threads > baseline.threads; ++i) {
    usleep(20000);
    afterFree = MeasureProcess();
  }
  // Stopped only after afterFree is measured, since the baseline was taken with the simulator
  // running. It must also come before the files are read: the summary is written as the simulator
  // ends.
  const bool deviceEnded = device.Stop(10000, error);
  if (status != 0 || !outputStarted) return 1;

  std::ifstream summaryFile(summaryPath);
  std::stringstream summaryText;
  summaryText << summaryFile.rdbuf();
  const std::string summary = summaryText.str();

  // The closing quote and colon are part of what is searched, so "start" in the messages section
  // cannot match a key like start_commands.
  const double deviceRate = SummaryNumber(summary, "rate", "start_commands");
  const double startCommands = SummaryNumber(summary, "start", "messages");
  const double samples = SummaryNumber(summary, "samples_played");
  const double underruns = SummaryNumber(summary, "underruns");
  const double malformed = SummaryNumber(summary, "malformed_packets");
  const double unrequested = SummaryNumber(summary, "unrequested_packets");
  const double unclassified = SummaryNumber(summary, "unclassified_bytes");
  const double packets = SummaryNumber(summary, "packets");
  const double p50 = SummaryNumber(summary, "p50", "latency_ms");
  const double p99 = SummaryNumber(summary, "p99", "latency_ms");
  const double latencyMax = SummaryNumber(summary, "max", "latency_ms");

  // A record plays at its own rate, so one pass is its sample count; the generated waveforms
  // have no pass to compare.
  uint64_t period = 0;
  // The pass comparison needs one device slot per record sample. With a 360 Hz record, a reported
  // rate of 360.2 is accepted, while 500 leaves period at 0 and only the order of the slots is
  // checked.
  if (recordSamples > 0 && std::fabs(deviceRate - static_cast<double>(recordRate)) < 0.5)
    period = static_cast<uint64_t>(recordSamples);
  const CaptureResult capture = CheckCapture(capturePath, period);
  const uint64_t records = g_leadRecords.load();
  const double recordGap = std::fabs(static_cast<double>(records) - samples);

  std::printf("\nsoak report: %s, %s s of output at %s samples/s\n", settings.source.c_str(),
              Figure(played, 1).c_str(), Figure(deviceRate, 3).c_str());
  std::printf("  device: %s packets, %s samples played, %s underruns, %s malformed packets, "
              "%s unrequested, %s unclassified bytes, %s start command(s)\n",
              Figure(packets).c_str(), Figure(samples).c_str(), Figure(underruns).c_str(),
              Figure(malformed).c_str(), Figure(unrequested).c_str(),
              Figure(unclassified).c_str(), Figure(startCommands).c_str());
  std::printf("  request-to-packet latency: p50 %s ms, p99 %s ms, max %s ms\n",
              Figure(p50, 3).c_str(), Figure(p99, 3).c_str(), Figure(latencyMax, 3).c_str());
  std::printf("  host: %llu lead-value records (%llu marked last, %llu not finite) against %s "
              "samples played: %s apart\n",
              static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(g_lastRecords.load()),
              static_cast<unsigned long long>(g_nonFiniteRecords.load()), Figure(samples).c_str(),
              Figure(recordGap).c_str());
  std::printf("  resident memory: %ld kB before output, %ld kB at %s s, %ld kB at the end, "
              "peak %ld kB\n",
              beforeOutput.rssKb, atStart.rssKb,
              Figure(startSecond, 1).c_str(), atEnd.rssKb,
              atEnd.peakRssKb);
  std::printf("  descriptors: %d before connecting, %d before output, %d at %s s, %d at the end, "
              "%d once freed; threads: %d, %d, %d, %d, %d\n",
              baseline.descriptors, beforeOutput.descriptors, atStart.descriptors,
              Figure(startSecond, 1).c_str(), atEnd.descriptors, afterFree.descriptors,
              baseline.threads, beforeOutput.threads, atStart.threads, atEnd.threads,
              afterFree.threads);
  std::printf("  played slots: %llu captured; %llu after the first pass of %llu compared with it\n",
              static_cast<unsigned long long>(capture.slots),
              static_cast<unsigned long long>(capture.comparedSlots),
              static_cast<unsigned long long>(period));

  Verdict verdict;
  verdict.Check(deviceEnded, deviceEnded ? "simulator ended cleanly" : error);
  verdict.Check(g_connectionLosses.load() == 0, "no connection loss");
  // The loop has to run on within a single output; a restart along the way would make this 2.
  verdict.Check(startCommands == 1, "one start command for the whole run");
  verdict.Check(underruns <= static_cast<double>(settings.maxUnderruns),
                "underruns at most " + std::to_string(settings.maxUnderruns));
  verdict.Check(malformed == 0 && unrequested == 0 && unclassified == 0,
                "no malformed or unrequested packet, no unclassified byte");
  // Allows 2 * 250 = 500 slots either way: 480 apart passes, 501 fails. The limit does not grow
  // with the length of the run, so a slow drift between the two counts shows in a long one.
  verdict.Check(recordGap <= 2 * kSlotsPerPacket,
                "lead-value records within two packets of the samples played");
  verdict.Check(g_nonFiniteRecords.load() == 0 && g_lastRecords.load() <= 1,
                "lead values finite, at most the final record marked last");
  // No tolerance here, unlike the lead-value records, because both numbers come from the
  // simulator. The problem text covers an unreadable file, a malformed line, a gap and a differing
  // pass.
  verdict.Check(capture.readable && capture.problem.empty() && capture.slots == samples,
                capture.problem.empty() ? "every played slot captured in order" +
                                              std::string(period ? ", every pass equal to the first" : "")
                                        : capture.problem);
  // Judges growth since the start mark, not the size itself, so a large record is no failure;
  // shrinking passes as well. The peak is only reported.
  verdict.Check(atEnd.rssKb - atStart.rssKb <= settings.maxRssGrowthKb,
                "resident memory grew by at most " + std::to_string(settings.maxRssGrowthKb) +
                    " kB after the first seconds");
  // Equality, so a thread that ended during the run fails the check just as an extra one does.
  verdict.Check(atEnd.descriptors == atStart.descriptors && atEnd.threads == atStart.threads,
                "as many descriptors and threads at the end of the output as in its first seconds");
  verdict.Check(afterFree.descriptors == baseline.descriptors &&
                    afterFree.threads == baseline.threads,
                "descriptors and threads, once the library and the record are freed, as before connecting");
  std::printf("soak %s\n", verdict.Failed() ? "FAILED" : "passed");

  // A folder given with --work is kept in any case, and a temporary one stays behind after a
  // failed verdict, with the capture and summary in it.
  if (!keepWork && !verdict.Failed()) std::filesystem::remove_all(work, failure);
  return verdict.Failed() ? 1 : 0;
}
