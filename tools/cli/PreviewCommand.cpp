// `rheo preview`: a stretch of a source's twelve leads, as the library computes them for the host
// (RHEOGetWaveformSignal), drawn as a strip on ECG paper (SVG or PDF) or written as CSV. No device
// is needed.
#include <rheo/rheo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "LeadGaps.h"
#include "SourceLoader.h"
#include "SourceTitle.h"
#include "StripOutput.h"

namespace {

// Writes a stretch of a source's leads to a file without a device. RunPreview checks the options,
// loads the source and asks the library for whole seconds around the stretch; Collect gathers the
// samples through g_collected. They are then cut to the exact times, checked for clipping and
// passed to WriteStripTarget, and a short report follows.
constexpr const char* kCommand = "preview";
constexpr double kDefaultSeconds = 10;

// The callback has no parameter for a context, so its destination is set here just for the
// duration of the library call.
LeadSamples* g_collected = nullptr;  // the preview callback may not call the library

void Collect(double time, double* values, bool last) {
  // The closing call marks the end and adds no sample.
  if (last) return;
  LeadSample sample;
  sample.time = time;
  for (int i = 0; i < kLeadCount; ++i) sample.mv[i] = values[i];
  g_collected->push_back(sample);
}

// The samples in [from, to) seconds. The library starts at whole seconds and gives at most
// RHEO_PREVIEW_MAX_SECONDS a call: the stretch is taken in such pieces and cut from what they
// give. False when the library refused a piece.
bool Fetch(const LoadedSource& loaded, double from, double to, LeadSamples& samples) {
  samples.clear();
  g_collected = &samples;
  const int first = static_cast<int>(std::floor(from + 1e-9));
  const int last = static_cast<int>(std::ceil(to - 1e-9));  // exclusive
  bool ok = true;
  for (int piece = first; ok && piece < last; piece += RHEO_PREVIEW_MAX_SECONDS) {
    if (loaded.seconds > 0 && piece >= loaded.seconds) break;  // a stored waveform ended
    ok = RHEOGetWaveformSignal(piece, std::min(RHEO_PREVIEW_MAX_SECONDS, last - piece), Collect);
  }
  g_collected = nullptr;
  std::erase_if(samples, [&](const LeadSample& sample) {
    return sample.time < from - 1e-9 || sample.time >= to - 1e-9;
  });
  return ok;
}

void PrintHelp() {
  printf("usage: rheo preview SOURCE [--start T] [--seconds T] [--map LEAD=SIG,...]\n"
         "                    (--svg FILE | --pdf FILE | --csv FILE)\n"
         "                    [--layout 12x1|6x2|3x4] [--speed 25|50] [--gain 5|10|20]\n"
         "                    [--precision N]\n"
         "Writes the twelve leads of SOURCE from T (default 0) for T seconds (default 10), as the\n"
         "library reports them to a host, without a device. T is SS, SS.sss, MM:SS or\n"
         "HH:MM:SS.sss. FILE '-' is standard output.\n"
         "  --svg FILE  one A4 landscape page of ECG paper (1 mm and 5 mm grid, a 1 mV pulse\n"
         "              before each row); longer strips need --pdf\n"
         "  --pdf FILE  as many A4 landscape pages as the strip needs\n"
         "  --layout    12x1 (twelve rows), 6x2 (two columns of six leads) or 3x4 (four columns\n"
         "              of I II III | aVR aVL aVF | V1 V2 V3 | V4 V5 V6 and a lead II rhythm\n"
         "              strip); the default is 3x4 for a 10 s strip, else 12x1\n"
         "  --speed     paper speed in mm/s (default 25)  --gain  mm/mV (default 10)\n"
         "  --csv FILE  a header line, then time (s) and the twelve values (mV) per sample, with\n"
         "              N decimals (--precision, default 3)\n"
         "  --map       which signal of a WFDB record drives which output: II=MLII,V1=V5\n"
         "It prints which signal drives which output, and how many samples the device would\n"
         "play clipped. SOURCE is described by 'rheo play --help'.\n");
}

}  // namespace

int RunPreview(int argc, char** argv) {
  CommandLine line;
  std::string error;
  std::vector<OptionRule> rules = StripOutputRules(true);
  rules.insert(rules.end(), {{"--start", true}, {"--seconds", true}, {"--map", true}});
  if (!SplitCommandLine(argc, argv, rules, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  double start = 0, seconds = kDefaultSeconds;
  if (!GetTime(line, "--start", 0, 1000000, start, error) ||
      !GetTime(line, "--seconds", 0.001, 3600, seconds, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one SOURCE (see 'rheo preview --help').", kExitUsage);
  StripTarget target;
  if (!GetStripTarget(line, seconds, true, target, error)) return Fail(kCommand, error, kExitUsage);
  if (target.kind == StripTarget::Kind::None)
    return Fail(kCommand, "give --svg FILE, --pdf FILE or --csv FILE.", kExitUsage);

  LoadedSource loaded;
  const std::string map = line.Has("--map") ? line.values["--map"] : "";
  if (!LoadSource(line.positional[0], loaded, error, map))
    return Fail(kCommand, error, loaded.badForm ? kExitUsage : kExitFailure);
  if (!loaded.notice.empty()) Note(kCommand, loaded.notice + ".");
  if (const std::string past = StartPastEnd(loaded, start); !past.empty())
    return Fail(kCommand, past, kExitUsage);

  // Each page, or block of the table, fetches its own stretch from the library, so the strip is
  // never held whole; what is fetched is counted and checked for clipping on the way.
  const double end = start + seconds;
  OutputClipping clipping(loaded.stage);
  size_t written = 0;
  double refusedAt = -1;
  const LeadFetch fetch = [&](double from, double to, LeadSamples& samples) {
    if (!Fetch(loaded, std::max(from, start), std::min(to, end), samples)) {
      refusedAt = from;
      return false;
    }
    for (const LeadSample& sample : samples) clipping.Add(sample.mv);
    written += samples.size();
    return true;
  };
  // The title names the last sample's end, so the last second is looked at first.
  LeadSamples last;
  const double shownEnd = loaded.seconds > 0 ? std::min(end, loaded.seconds) : end;
  if (!Fetch(loaded, std::max(start, std::ceil(shownEnd) - 1), end, last) || last.empty())
    return Fail(kCommand, "the library gave no lead values for '" + loaded.text + "'.");

  char title[512];
  snprintf(title, sizeof title, "%s: %.6g s to %.6g s", SourceName(loaded).c_str(), start,
           last.back().time + 1.0 / loaded.rate);
  Strip strip;
  strip.fetch = fetch;
  strip.start = start;
  strip.seconds = seconds;
  strip.coverage = loaded.coverage;
  if (loaded.source.kind == Source::Kind::Mit && loaded.header != nullptr)
    strip.gaps = FindLeadGaps(loaded.source.path, *loaded.header, start, end);
  strip.title = title;
  strip.device = SourceAbout(HeaderComments(loaded), loaded.rate, loaded.seconds);
  strip.made = "previewed " + NowText();
  if (!WriteStripTarget(target, strip, error)) {
    if (refusedAt < 0) return Fail(kCommand, error);
    char at[32];
    snprintf(at, sizeof at, "%.6g", refusedAt);
    return Fail(kCommand, "the library stopped giving lead values for '" + loaded.text +
                              "' at " + at + " s.");
  }
  // With the file on standard output, what was done is told on standard error.
  FILE* report = target.path == "-" ? stderr : stdout;
  if (!loaded.mapping.empty()) fprintf(report, "%s\n", loaded.mapping.c_str());
  fprintf(report, "wrote %s: %zu samples of 12 leads at %d samples/s from %.6g s\n",
          target.path == "-" ? "standard output" : target.path.c_str(), written,
          loaded.rate, start);
  if (const std::string clipped = clipping.Sentence(false); !clipped.empty())
    fprintf(stderr, "rheo preview: %s\n", clipped.c_str());
  return 0;
}
