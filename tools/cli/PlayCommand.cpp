// `rheo play`: loads a source and plays it on the simulator, once, for a time, or in a loop until
// Ctrl-C; on a terminal a progress line shows where the output stands. Ctrl-C stops the output
// and frees the library before the command exits.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "Interrupt.h"
#include "JsonText.h"
#include "LeadGaps.h"
#include "LeadMap.h"
#include "OutputWait.h"
#include "RunLog.h"
#include "SourceLoader.h"
#include "SourceTitle.h"
#include "StripOutput.h"
#include "TextFile.h"

namespace {

// Loads one source, plays it on the simulator and reports how the output went. RunPlay settles
// options, source and strip target before it connects, then starts the output and waits; meanwhile
// the library calls OnLeads on its own thread, which records everything in g_report under its
// mutex. Once the output is stopped and the session freed, RunPlay copies the report out and
// writes the log, the strip or table and the JSON summary from the copy. How the output ended is
// kept in one OutputEnd value, which is corrected after the wait and finally picks the exit
// status.
constexpr const char* kCommand = "play";
constexpr int kProgressPeriodMs = 250;
// After an output ended before its time, how long a loss report may take to follow the stop.
constexpr auto kLossReportGrace = std::chrono::milliseconds(1500);

// The lead values kept for a strip or table of what was played: 15 minutes at 1000 samples/s.
constexpr size_t kMostKeptSamples = 15 * 60 * 1000;
// The progress line shows at most this many of the driven leads.
constexpr int kProgressLeads = 4;

// What the library reported of the output; written on its dispatcher thread.
struct OutputReport {
  // Guards every field below. The dispatcher thread writes them while the main thread reads them
  // for the progress line and the end test.
  std::mutex mutex;
  double outputTime = 0, recordTime = 0;
  std::array<double, kLeadCount> values{};
  long loops = 0;
  // Stays true once the last report has come.
  bool ended = false;
  bool any = false;
  bool keep = false;        // keep every sample for --svg, --pdf or --csv
  bool keptAll = true;      // false once kMostKeptSamples were passed
  LeadSamples kept;
  OutputClipping clipping;
  FirstSampleClock firstSample;  // for --log
} g_report;

// Runs on the library's thread once per report. The last report updates the times and marks the
// end, but its values are not taken as a sample: they are neither kept nor counted as clipped.
void OnLeads(double outputTime, double recordTime, double* values, bool last) {
  {
    std::lock_guard<std::mutex> lock(g_report.mutex);
    // Record time falling back means the record began again, as from 59.998 to 0. This has to
    // precede the assignment of recordTime below, and any keeps the very first report from being
    // compared with the initial 0.
    if (g_report.any && !last && recordTime < g_report.recordTime) ++g_report.loops;
    g_report.outputTime = outputTime;
    g_report.recordTime = recordTime;
    if (!last) g_report.firstSample.Report(outputTime);
    if (!last) {
      std::copy(values, values + kLeadCount, g_report.values.begin());
      // Counts clipping on every sample, also past the limit for kept ones, so the clipping report
      // covers the whole run.
      g_report.clipping.Add(g_report.values);
      if (g_report.keep && g_report.kept.size() < kMostKeptSamples)
        g_report.kept.push_back({outputTime, g_report.values});
      else if (g_report.keep)
        g_report.keptAll = false;
    }
    g_report.ended = g_report.ended || last;
    g_report.any = true;
  }
  // Called after the lock is released, so the thread it wakes does not find the mutex still held
  // here.
  if (last) InterruptWatch::Wake();
}

// The leads the progress line shows: those a signal drives, I, II and V1 when all do.
std::vector<int> ProgressLeads(const LoadedSource& loaded) {
  std::vector<int> leads;
  bool all = true;
  for (int output = 0; output < kOutputCount; ++output)
    all = all && loaded.coverage.signal[kOutputLead[output]];
  // Indexes into the lead order of kLeadNames, not output numbers.
  if (all) return {0, 1, 6};
  // Takes the first driven leads in output order, up to four. If none is driven the list is empty
  // and the line shows only the position.
  for (int output = 0; output < kOutputCount && leads.size() < kProgressLeads; ++output)
    if (loaded.coverage.signal[kOutputLead[output]]) leads.push_back(kOutputLead[output]);
  return leads;
}

// Takes the mutex itself, so it must not be called with it held.
void ShowProgress(const LoadedSource& loaded, bool loop, const std::vector<int>& leads) {
  std::lock_guard<std::mutex> lock(g_report.mutex);
  char position[48], loops[32] = "";
  // With a known length the position is record time, which starts over with each loop; a source
  // without one shows the output time, which has no total to set beside it.
  if (loaded.seconds > 0)
    snprintf(position, sizeof position, "%7.1f / %.1f s", g_report.recordTime, loaded.seconds);
  else
    snprintf(position, sizeof position, "%7.1f s", g_report.outputTime);
  if (loop && loaded.seconds > 0) snprintf(loops, sizeof loops, "  loops %ld", g_report.loops);
  std::string values;
  for (int lead : leads) {
    char value[32];
    snprintf(value, sizeof value, "  %s %+.3f", kLeadNames[lead], g_report.values[lead]);
    values += value;
  }
  // The carriage return draws over the previous line and "\033[K" clears what a longer one left
  // behind. It goes to stderr because stdout may carry the JSON summary or a file written to '-'.
  fprintf(stderr, "\r%s%s%s mV\033[K", position, loops, values.c_str());
  fflush(stderr);
}

const char* EndName(OutputEnd end) {
  // Indexed by the enum's value, so the order must match OutputEnd's, and an enumerator added
  // there needs a name here.
  static constexpr const char* kNames[] = {"interrupted", "lost", "ended", "time up", "starved"};
  return kNames[static_cast<int>(end)];
}

// The gaps of a record played from recordStart, found in record time, in the output time of the
// strip: the first sample played (at recordStart) was reported at outputStart, and each loop of
// passSeconds plays the same stretch again, until the strip's seconds are drawn.
LeadGaps GapsInOutputTime(const LeadGaps& gaps, double recordStart, double outputStart,
                          double passSeconds, double seconds) {
  LeadGaps shifted{};
  // A pass of no length would never advance the loop below.
  if (passSeconds <= 0) return shifted;
  // With recordStart 10, passSeconds 50, outputStart 0 and 120 s to draw, a gap at 12 to 13 s
  // appears at 2 to 3, 52 to 53 and 102 to 103 s.
  for (double pass = 0; pass < seconds; pass += passSeconds)
    for (int lead = 0; lead < kLeadCount; ++lead)
      for (const auto& [from, to] : gaps[lead]) {
        const double at = from - recordStart + pass;
        // Leaving the loop counts on each lead's gaps being in order of their start. Only the
        // start is tested, so a gap may reach past the end of the strip.
        if (at >= seconds) break;
        shifted[lead].emplace_back(outputStart + at, outputStart + to - recordStart + pass);
      }
  return shifted;
}

void PrintHelp() {
  printf("usage: rheo play SOURCE [--port N] [--start T] [--seconds T] [--loop] [--quiet]\n"
         "                 [--map LEAD=SIG,...] [--svg FILE | --pdf FILE | --csv FILE]\n"
         "                 [--layout 12x1|6x2|3x4] [--speed 25|50] [--gain 5|10|20]\n"
         "                 [--precision N] [--json] [--log RUN.json]\n"
         "Loads SOURCE and plays it on the simulator (the first one found, or ttyACM<N>), from\n"
         "T (a whole second, default 0): once to its end, for T seconds, or with --loop over and\n"
         "over until Ctrl-C. A generated waveform plays until T seconds or Ctrl-C. T is SS,\n"
         "SS.sss, MM:SS or HH:MM:SS.sss. On a terminal the mapping of the signals and a progress\n"
         "line (position, loops, values of the driven leads) are shown (--quiet: none). Ctrl-C\n"
         "stops the output and frees the device (exit status 130).\n"
         "  --map II=MLII,V1=V5    which signal of a WFDB record drives which output\n"
         "  --svg/--pdf/--csv FILE what the library reported while the device played, as a strip\n"
         "                         (with --layout, --speed, --gain as for preview) or a table\n"
         "                         (--precision N); FILE '-' is standard output\n"
         "  --json                 a summary of the run on standard output\n"
         "  --log RUN.json         what was played and when (record, start, rate, wall-clock\n"
         "                         time of the first sample, samples played), for 'rheo ann'\n"
         "Samples beyond the device's output range of -5..+5 mV are played clipped; play says\n"
         "how many, and on which leads.\n"
         "SOURCE:\n"
         "  mit:PATH         WFDB record (header PATH.hea, or PATH itself)\n"
         "  aha:PATH         AHA record, text (.txt) or binary (.ecg)\n"
         "  cse:PATH         CSE record, DCD (.dcd) or text\n"
         "  native:PATH      record in the library's own text format\n"
         "  edf:PATH         EDF file (.edf)\n"
         "  builtin:NAME[+NOISE]  built-in record, e.g. builtin:ANE20000 or builtin:MA1_001+BL;\n"
         "                   noises 50HZ 60HZ BL BL_HF HF_05 HF_10 .. HF_50\n"
         "  sine:HZ:MV  triangle:HZ:MV  square:HZ:MV   periodic, MV peak to peak\n"
         "  rect:MS:HZ:MV  tripulse:MS:HZ:MV          pulses MS milliseconds wide\n"
         "  cal:HZ:MV        10 s calibration square wave   autocal  45 s staircase\n"
         "  fixed:MV         one second of a constant voltage\n"
         "A path ending in .hea, .edf, .dcd or .ecg (any case) needs no prefix; a record name\n"
         "such as 100s is looked up in the current folder, then in the folders of WFDB.\n");
}

}  // namespace

int RunPlay(int argc, char** argv) {
  CommandLine line;
  std::string error;
  std::vector<OptionRule> rules = StripOutputRules(true);
  rules.insert(rules.end(), {{"--port", true}, {"--start", true}, {"--seconds", true},
                             {"--loop", false}, {"--quiet", false}, {"--map", true},
                             {"--json", false}, {"--log", true}});
  if (!SplitCommandLine(argc, argv, rules, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long port = -1;
  double start = 0, seconds = 0;
  // From here on seconds of 0 means that no time was given; the lower bound of 0.001 keeps a given
  // time apart from that.
  if (!GetPort(line, port, error) ||
      !GetTime(line, "--start", 0, 1000000, start, error) ||
      !GetTime(line, "--seconds", 0.001, 1e7, seconds, error))
    return Fail(kCommand, error, kExitUsage);
  // The library takes the start as an int, so a fraction would be cut off silently by the cast
  // further down.
  if (start != std::floor(start))
    return Fail(kCommand, "--start " + line.values["--start"] + " is not a whole second; the "
                          "device starts playing only at whole seconds.",
                kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one SOURCE (see 'rheo play --help').", kExitUsage);
  StripTarget target;
  // The target is settled in two parts: what the options alone tell is checked here, before
  // loading; what depends on the strip's length waits for SettleStripTarget.
  if (!GetStripTarget(line, seconds, true, target, error)) return Fail(kCommand, error, kExitUsage);
  const bool loop = line.Has("--loop");
  const bool json = line.Has("--json");
  const bool progress = !line.Has("--quiet") && isatty(STDERR_FILENO);

  // Set up before loading and connecting, so a Ctrl-C during either is remembered and found by the
  // Signal() test after Connect.
  InterruptWatch interrupt;
  if (!interrupt.Ok()) return Fail(kCommand, "cannot watch for Ctrl-C.");
  LoadedSource loaded;
  const std::string map = line.Has("--map") ? line.values["--map"] : "";
  // A SOURCE written in the wrong form is a usage error; one that is well formed but cannot be
  // loaded is a failure.
  if (!LoadSource(line.positional[0], loaded, error, map))
    return Fail(kCommand, error, loaded.badForm ? kExitUsage : kExitFailure);
  if (!loaded.notice.empty()) Note(kCommand, loaded.notice + ".");
  if (const std::string past = StartPastEnd(loaded, start); !past.empty())
    return Fail(kCommand, past, kExitUsage);
  // A record played once to its end, or for --seconds: the strip's length is known now.
  const double stripSeconds = seconds > 0 ? seconds : loop ? 0 : std::max(loaded.seconds - start, 0.0);
  // A 60 s record from 10 s gives 50 s. With --loop and no --seconds the length is 0, because it
  // depends on when Ctrl-C comes.
  if (!SettleStripTarget(line, stripSeconds, target, error))
    return Fail(kCommand, error, kExitUsage);
  {
    // Has to be done before the output starts, since OnLeads reads both fields from its first
    // report on.
    std::lock_guard<std::mutex> lock(g_report.mutex);
    g_report.clipping = OutputClipping(loaded.stage);
    g_report.keep = target.kind != StripTarget::Kind::None;
  }
  // A record's gaps, in record time, read before the device is busy: at most the samples a strip
  // keeps, from the start (each loop plays again from there).
  LeadGaps gaps{};
  // Only a drawn strip shows gaps, so a CSV table skips the search, as do sources other than WFDB
  // records.
  if (target.kind != StripTarget::Kind::None && target.kind != StripTarget::Kind::Csv &&
      loaded.source.kind == Source::Kind::Mit && loaded.header != nullptr && loaded.rate > 0) {
    // The limit counts samples, so the time it covers depends on the rate: 900000 samples last
    // 3600 s at 250 per second.
    const double kept = static_cast<double>(kMostKeptSamples) / loaded.rate;
    const double window = std::min(stripSeconds > 0 ? stripSeconds : kept, kept);
    gaps = FindLeadGaps(loaded.source.path, *loaded.header, start,
                        std::min(start + window, loaded.seconds));
  }

  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  // The exit status follows the shell's convention of 128 plus the signal's number, 130 for
  // Ctrl-C.
  if (interrupt.Signal() != 0) return 128 + interrupt.Signal();
  // Node, serial number and DAC bits are fetched while the device is connected, because the
  // messages, strip and summary that use them are written after the session is freed.
  const std::string node = session.NodePath().empty() ? "the simulator" : session.NodePath();
  const std::string serial = RHEOGetSerialNumber();
  const int dacBits = DacBitsOfConnectedDevice();
  if (progress && !loaded.mapping.empty()) fprintf(stderr, "%s\n", loaded.mapping.c_str());

  RHEOEnableLoop(loop);
  // A start that fails because the device has gone is told apart from one the device or library
  // turned down.
  if (!RHEOOutputWaveform(static_cast<int>(start), OnLeads, nullptr)) {
    return Fail(kCommand, session.Lost() ? node + " was lost before '" + loaded.text +
                                               "' could start playing."
                                         : node + " did not start playing '" + loaded.text + "'.");
  }

  const std::vector<int> progressLeads = ProgressLeads(loaded);
  // The time limit counts from here, after the start was accepted, so loading and connecting do
  // not use any of it up. Without --seconds the deadline is the clock's largest value.
  const auto begun = std::chrono::steady_clock::now();
  const auto deadline =
      seconds > 0 ? begun + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(seconds))
                  : std::chrono::steady_clock::time_point::max();
  // Both callbacks take g_report's mutex themselves, so it must not be held around this call.
  OutputEnd end = WaitForOutput(
      interrupt, session, deadline, kProgressPeriodMs,
      [] {
        std::lock_guard<std::mutex> lock(g_report.mutex);
        return g_report.ended;
      },
      [&] {
        if (progress) ShowProgress(loaded, loop, progressLeads);
      });

  if (end == OutputEnd::Ended) {
    // Only stored data played once ends by itself, with its last report at the record's end.
    double recordTime;
    {
      std::lock_guard<std::mutex> lock(g_report.mutex);
      recordTime = g_report.recordTime;
    }
    // A 60 s record whose last report stands at 60 s ended normally; one that stops at 41.2 s did
    // not. Generated or looping output has no end of its own, so there any end counts as early.
    const bool atEnd = loaded.seconds > 0 && !loop && std::fabs(recordTime - loaded.seconds) < 1e-6;
    if (!atEnd) {
      // The end becomes Lost either way. The wait only gives session.Lost() time to turn true,
      // which decides whether the closing message says the device was lost or the output stopped
      // early.
      const auto giveUp = std::chrono::steady_clock::now() + kLossReportGrace;
      while (!session.Lost() && std::chrono::steady_clock::now() < giveUp) interrupt.Wait(50);
      end = OutputEnd::Lost;
    }
  }
  // Draws the final position once more and ends the line, so that the messages after it start on a
  // line of their own.
  if (progress) {
    ShowProgress(loaded, loop, progressLeads);
    fputc('\n', stderr);
  }
  RHEOStopOutput();
  RHEOEnableLoop(false);
  // Never silent: bytes that were neither requests nor reports mean a garbled stream.
  const unsigned long long unclassified = GetUnclassifiedDeviceBytes();
  if (unclassified > 0)
    fprintf(stderr, "rheo play: %s sent %llu byte%s that %s neither data requests nor reports.\n",
            node.c_str(), unclassified, unclassified == 1 ? "" : "s",
            unclassified == 1 ? "was" : "were");
  // A run the device reports gaps in did not play what it was asked to, however it ended.
  const unsigned long long underruns = GetDeviceUnderruns();
  // Only a run that seemed to finish is changed. An interrupted or lost one keeps its own ending,
  // and with it its exit status.
  if (underruns > 0 && (end == OutputEnd::Ended || end == OutputEnd::TimeUp))
    end = OutputEnd::Starved;
  // Read before the session is freed, for the choice of message at the end.
  const bool lost = session.Lost();
  session.Free();

  // The dispatcher has handed over its last report once the output stopped and the library was
  // freed; what it reported is read from here on without it.
  LeadSamples played;
  OutputClipping clipping;
  double outputTime, firstSampleUnix;
  long loops;
  bool keptAll;
  {
    std::lock_guard<std::mutex> lock(g_report.mutex);
    // Swapping hands over up to 900000 samples without copying them.
    played.swap(g_report.kept);
    clipping = g_report.clipping;
    outputTime = g_report.outputTime;
    loops = g_report.loops;
    keptAll = g_report.keptAll;
    firstSampleUnix = g_report.firstSample.unixSeconds;
  }
  // Written however the run ended, also after Ctrl-C, and ahead of the strip, so a strip that
  // cannot be written does not cost the log.
  if (line.Has("--log")) {
    RunLogOutput logged;
    logged.record = loaded.text;
    logged.start = start;
    logged.rate = loaded.rate;
    logged.firstSampleUnix = firstSampleUnix;
    // Without a first sample the count is 0; otherwise it is rounded from the output time, so 12.5
    // s at 360 per second gives 4500.
    logged.samplesPlayed = firstSampleUnix > 0 ? std::lround(outputTime * loaded.rate) : 0;
    if (!WriteTextFile(line.values["--log"], RunLogJson({logged}), error))
      return Fail(kCommand, error);
  }
  if (const std::string clipped = clipping.Sentence(true); !clipped.empty())
    fprintf(stderr, "rheo play: %s\n", clipped.c_str());

  std::string written;
  // When nothing was played no file is written, and written stays empty, which makes
  // samples_written 0 in the summary.
  if (target.kind != StripTarget::Kind::None && !played.empty()) {
    // The stretch asked for, in the device's output time.
    const double cut = played.front().time + seconds - 1e-9;
    // Drops what was played after the requested time, as the stop comes a little late. For 2 s at
    // 500 per second the samples at 0 to 1.998 s stay and the one at 2 s goes; the 1e-9 keeps
    // rounding from letting it in.
    if (seconds > 0) std::erase_if(played, [&](const LeadSample& s) { return s.time >= cut; });
    const double rate = loaded.rate > 0 ? loaded.rate : 1000;
    char title[512];
    snprintf(title, sizeof title, "what %s played of %s from %.6g s", node.c_str(),
             SourceName(loaded).c_str(), start);
    Strip strip;
    // The strip only points to the samples, so played must stay unchanged until WriteStripTarget
    // has returned.
    strip.samples = &played;
    strip.start = played.front().time;
    // The last sample lasts one period too: 1000 samples at 500 per second are 1.998 s apart from
    // first to last, and 1/500 s more makes 2 s.
    strip.seconds = seconds > 0 ? seconds : played.back().time - played.front().time + 1 / rate;
    strip.coverage = loaded.coverage;
    // One pass runs from the start to the record's end, since each loop begins again at the start
    // and not at 0.
    strip.gaps = GapsInOutputTime(gaps, start, strip.start, loaded.seconds - start, strip.seconds);
    strip.title = title;
    strip.device = "played on " + serial + " (" + std::to_string(dacBits) + "-bit DAC)";
    if (const std::string about = SourceAbout(HeaderComments(loaded), loaded.rate, loaded.seconds);
        !about.empty())
      strip.device += "; " + about;
    strip.made = NowText();
    if (!WriteStripTarget(target, strip, error)) return Fail(kCommand, error);
    written = target.path;
    // The file was written, only shorter than the run, so this is a notice and does not change the
    // exit status.
    if (!keptAll)
      fprintf(stderr, "rheo play: only the first %zu samples of what was played are in '%s'.\n",
              kMostKeptSamples, target.path.c_str());
  }
  // Printed for every kind of ending once the output has started, unless writing the log or the
  // strip failed and returned earlier.
  if (json) {
    JsonText summary;
    summary.BeginObject()
        .String("source", loaded.text)
        .String("node", node)
        .String("serial_number", serial)
        .Integer("dac_bits", dacBits)
        .Integer("rate", loaded.rate)
        .Number("start", start)
        .Number("output_seconds", outputTime)
        .Integer("loops", loops)
        .String("end", EndName(end))
        .String("mapping", loaded.mapping);
    summary.BeginObject("clipped").Integer("samples", static_cast<long long>(clipping.Samples()));
    summary.BeginArray("leads");
    // Lists only the outputs that clipped, so the array is empty when none did. Its elements are
    // written with a null key because array entries have no names.
    for (int output = 0; output < kOutputCount; ++output)
      if (clipping.OnOutput(output) > 0) summary.String(nullptr, OutputName(output));
    // Closes the leads array, then the clipped object.
    summary.End().End();
    summary.Integer("unclassified_bytes", static_cast<long long>(unclassified))
        .Integer("device_underruns", static_cast<long long>(underruns))
        .Integer("samples_written", written.empty() ? 0 : static_cast<long long>(played.size()));
    summary.End();
    printf("%s\n", summary.Text().c_str());
  }

  // Decides the exit status last, so that even a run that failed has left its log, strip and
  // summary.
  switch (end) {
    case OutputEnd::Interrupted:
      return 128 + interrupt.Signal();
    case OutputEnd::Starved:
      return Fail(kCommand, node + " ran out of data " + std::to_string(underruns) + " time" +
                                (underruns == 1 ? "" : "s") + " while playing '" + loaded.text +
                                "' (it counts each sample slot it had nothing for): what it "
                                "played has gaps, the link or this host did not keep up.");
    case OutputEnd::Lost:
      // lost was noted before the session was freed; without it the device was still there and
      // only the output had stopped.
      return Fail(kCommand, lost ? node + " was lost while playing '" + loaded.text + "'."
                                 : "the output of '" + loaded.text + "' on " + node +
                                       " stopped before its end.");
    // Ended and TimeUp: the output did what was asked.
    default:
      return 0;
  }
}
