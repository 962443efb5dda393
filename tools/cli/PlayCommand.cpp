// `rheo play`: loads a source and plays it on the simulator, once, for a time, or in a loop until
// Ctrl-C; on a terminal a progress line shows where the output stands. Ctrl-C stops the output
// and frees the library before the command exits.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "Interrupt.h"
#include "SourceLoader.h"

namespace {

constexpr const char* kCommand = "play";
constexpr int kProgressPeriodMs = 250;
// After an output ended before its time, how long a loss report may take to follow the stop.
constexpr auto kLossReportGrace = std::chrono::milliseconds(1500);

// What the library last reported of the output; written on its dispatcher thread.
struct OutputReport {
  std::mutex mutex;
  double outputTime = 0, recordTime = 0;
  double i = 0, ii = 0, v1 = 0;
  long loops = 0;
  bool ended = false;
  bool any = false;
} g_report;

void OnLeads(double outputTime, double recordTime, double* values, bool last) {
  {
    std::lock_guard<std::mutex> lock(g_report.mutex);
    if (g_report.any && !last && recordTime < g_report.recordTime) ++g_report.loops;
    g_report.outputTime = outputTime;
    g_report.recordTime = recordTime;
    if (!last) {
      g_report.i = values[0];
      g_report.ii = values[1];
      g_report.v1 = values[6];
    }
    g_report.ended = g_report.ended || last;
    g_report.any = true;
  }
  if (last) InterruptWatch::Wake();
}

void ShowProgress(const LoadedSource& loaded, bool loop) {
  std::lock_guard<std::mutex> lock(g_report.mutex);
  char position[48], loops[32] = "";
  if (loaded.seconds > 0)
    snprintf(position, sizeof position, "%7.1f / %.1f s", g_report.recordTime, loaded.seconds);
  else
    snprintf(position, sizeof position, "%7.1f s", g_report.outputTime);
  if (loop && loaded.seconds > 0) snprintf(loops, sizeof loops, "  loops %ld", g_report.loops);
  fprintf(stderr, "\r%s%s  I %+.3f  II %+.3f  V1 %+.3f mV\033[K", position, loops, g_report.i,
          g_report.ii, g_report.v1);
  fflush(stderr);
}

void PrintHelp() {
  printf("usage: rheo play SOURCE [--port N] [--start SEC] [--seconds S] [--loop] [--quiet]\n"
         "Loads SOURCE and plays it on the simulator (the first one found, or ttyACM<N>), from\n"
         "second SEC (whole, default 0): once to its end, for S seconds, or with --loop over and\n"
         "over until Ctrl-C. A generated waveform plays until S seconds or Ctrl-C. On a terminal\n"
         "a progress line shows the position, the loops and the values of I, II and V1 (--quiet:\n"
         "none). Ctrl-C stops the output and frees the device (exit status 130).\n"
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
         "A path ending in .hea, .edf, .dcd or .ecg needs no prefix.\n");
}

}  // namespace

int RunPlay(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--port", true}, {"--start", true}, {"--seconds", true},
                         {"--loop", false}, {"--quiet", false}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long port = -1, start = 0;
  double seconds = 0;
  if (!GetWholeNumber(line, "--port", 0, 127, port, error) ||
      !GetWholeNumber(line, "--start", 0, 1000000, start, error) ||
      !GetNumber(line, "--seconds", 0.001, 1e7, seconds, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one SOURCE (see 'rheo play --help').", kExitUsage);
  const bool loop = line.Has("--loop");
  const bool progress = !line.Has("--quiet") && isatty(STDERR_FILENO);

  InterruptWatch interrupt;
  if (!interrupt.Ok()) return Fail(kCommand, "cannot watch for Ctrl-C.");
  LoadedSource loaded;
  if (!LoadSource(line.positional[0], loaded, error))
    return Fail(kCommand, error, loaded.badForm ? kExitUsage : kExitFailure);
  if (const std::string past = StartPastEnd(loaded, start); !past.empty())
    return Fail(kCommand, past, kExitUsage);

  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  if (interrupt.Signal() != 0) return 128 + interrupt.Signal();
  const std::string node = session.NodePath().empty() ? "the simulator" : session.NodePath();

  RHEOEnableLoop(loop);
  if (!RHEOOutputWaveform(static_cast<int>(start), OnLeads, nullptr)) {
    return Fail(kCommand, session.Lost() ? node + " was lost before '" + loaded.text +
                                               "' could start playing."
                                         : node + " did not start playing '" + loaded.text + "'.");
  }

  const auto begun = std::chrono::steady_clock::now();
  enum class End { Interrupted, Lost, Ended, TimeUp } end;
  for (;;) {
    interrupt.Wait(kProgressPeriodMs);
    bool ended;
    {
      std::lock_guard<std::mutex> lock(g_report.mutex);
      ended = g_report.ended;
    }
    if (interrupt.Signal() != 0) {
      end = End::Interrupted;
      break;
    }
    if (session.Lost()) {
      end = End::Lost;
      break;
    }
    if (ended) {
      end = End::Ended;
      break;
    }
    if (seconds > 0 && std::chrono::steady_clock::now() - begun >=
                           std::chrono::duration<double>(seconds)) {
      end = End::TimeUp;
      break;
    }
    if (progress) ShowProgress(loaded, loop);
  }

  if (end == End::Ended) {
    // Only stored data played once ends by itself, with its last report at the record's end.
    double recordTime;
    {
      std::lock_guard<std::mutex> lock(g_report.mutex);
      recordTime = g_report.recordTime;
    }
    const bool atEnd = loaded.seconds > 0 && !loop && std::fabs(recordTime - loaded.seconds) < 1e-6;
    if (!atEnd) {
      const auto giveUp = std::chrono::steady_clock::now() + kLossReportGrace;
      while (!session.Lost() && std::chrono::steady_clock::now() < giveUp) interrupt.Wait(50);
      end = End::Lost;
    }
  }
  if (progress) {
    ShowProgress(loaded, loop);
    fputc('\n', stderr);
  }
  RHEOStopOutput();
  RHEOEnableLoop(false);
  // Never silent: bytes that were neither requests nor reports mean a garbled stream.
  if (const unsigned long long unclassified = GetUnclassifiedDeviceBytes(); unclassified > 0)
    fprintf(stderr, "rheo play: %s sent %llu byte%s that %s neither data requests nor reports.\n",
            node.c_str(), unclassified, unclassified == 1 ? "" : "s",
            unclassified == 1 ? "was" : "were");
  const bool lost = session.Lost();
  session.Free();

  switch (end) {
    case End::Interrupted:
      return 128 + interrupt.Signal();
    case End::Lost:
      return Fail(kCommand, lost ? node + " was lost while playing '" + loaded.text + "'."
                                 : "the output of '" + loaded.text + "' on " + node +
                                       " stopped before its end.");
    default:
      return 0;
  }
}
