// `rheo preview`: a stretch of a source's twelve leads, as the library computes them for the host
// (RHEOGetWaveformSignal), drawn as a strip on ECG paper or written as CSV. No device is needed.
#include <rheo/rheo.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "LeadStrip.h"
#include "SourceLoader.h"
#include "TextFile.h"

namespace {

constexpr const char* kCommand = "preview";
constexpr double kDefaultSeconds = 10;

LeadSamples* g_collected = nullptr;  // the preview callback may not call the library

void Collect(double time, double* values, bool last) {
  if (last) return;
  LeadSample sample;
  sample.time = time;
  for (int i = 0; i < kLeadCount; ++i) sample.mv[i] = values[i];
  g_collected->push_back(sample);
}

void PrintHelp() {
  printf("usage: rheo preview SOURCE [--start SEC] [--seconds S] (--svg FILE | --csv FILE)\n"
         "Writes the twelve leads of SOURCE from second SEC (whole, default 0) for S seconds\n"
         "(default 10), as the library reports them to a host, without a device:\n"
         "  --svg FILE  a strip on ECG paper: 25 mm/s, 10 mm/mV, 1 mm and 5 mm grid, one row per\n"
         "              lead (I, II, III, aVR, aVL, aVF, V1..V6) with a 1 mV calibration pulse\n"
         "  --csv FILE  a header line, then time (s) and the twelve values (mV) per sample\n"
         "SOURCE is described by 'rheo play --help'.\n");
}

}  // namespace

int RunPreview(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--start", true}, {"--seconds", true}, {"--svg", true}, {"--csv", true}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long start = 0;
  double seconds = kDefaultSeconds;
  if (!GetWholeNumber(line, "--start", 0, 1000000, start, error) ||
      !GetNumber(line, "--seconds", 0.001, 3600, seconds, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one SOURCE (see 'rheo preview --help').", kExitUsage);
  if (line.Has("--svg") == line.Has("--csv"))
    return Fail(kCommand, "give either --svg FILE or --csv FILE.", kExitUsage);
  const bool svg = line.Has("--svg");
  const std::string output = line.values[svg ? "--svg" : "--csv"];

  LoadedSource loaded;
  if (!LoadSource(line.positional[0], loaded, error))
    return Fail(kCommand, error, loaded.badForm ? kExitUsage : kExitFailure);
  if (const std::string past = StartPastEnd(loaded, start); !past.empty())
    return Fail(kCommand, past, kExitUsage);

  LeadSamples samples;
  g_collected = &samples;
  const bool ok = RHEOGetWaveformSignal(static_cast<int>(start),
                                        static_cast<int>(std::ceil(seconds)), Collect);
  g_collected = nullptr;
  if (!ok || samples.empty())
    return Fail(kCommand, "the library gave no lead values for '" + loaded.text + "'.");
  // Whole seconds were asked for; keep the stretch asked for.
  const double end = static_cast<double>(start) + seconds;
  while (samples.size() > 1 && samples.back().time >= end - 1e-9) samples.pop_back();

  char title[256];
  snprintf(title, sizeof title, "%s: %ld s to %.6g s", loaded.text.c_str(), start,
           samples.back().time + 1.0 / loaded.rate);
  const std::string text = svg ? RenderLeadStrip(samples, title) : RenderLeadCsv(samples);
  if (!WriteTextFile(output, text, error)) return Fail(kCommand, error);
  printf("wrote %s: %zu samples of 12 leads at %d samples/s from %ld s\n", output.c_str(),
         samples.size(), loaded.rate, start);
  return 0;
}
