// `rheo strip`: what a simulator played, from its --capture file, drawn as a strip: the codes
// turned back into the twelve leads (PlayedLeads.h).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CaptureCsv.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PlayedLeads.h"
#include "SourceFile.h"
#include "StripOutput.h"

namespace {

// Turns a file of captured DAC codes into a drawn strip: the options are checked, the file is read
// whole and split into runs, and each run is decoded into leads at its own rate and laid behind
// the one before on a single time axis. The strip's length is known only from the decoded runs, so
// the output options are judged after decoding and not with the other options. Each step that
// fails ends the command through Fail with one sentence; faults of the command line carry
// kExitUsage.
constexpr const char* kCommand = "strip";
// The rate of a run that has no positive rate of its own, when --rate is not given either.
constexpr double kDefaultRate = 1000;
// About half an hour of slots at 1000 samples/s: the file is read whole, and decoded into twelve
// doubles a slot.
constexpr uintmax_t kLargestCaptureBytes = 64ull << 20;

void PrintHelp() {
  printf("usage: rheo strip CAPTURE.csv --dac 12|16 [--rate HZ] (--svg FILE | --pdf FILE)\n"
         "                  [--layout 12x1|6x2|3x4] [--speed 25|50] [--gain 5|10|20]\n"
         "Draws what a virtual simulator played, from its --capture file: the DAC codes of a\n"
         "12-bit or 16-bit device turned back into millivolts and the twelve leads, each run at\n"
         "the rate its start command set (as the capture marks it; 1000 for a capture without\n"
         "marks), or at HZ samples/s for all. The layout and scale are as for preview; FILE '-'\n"
         "is standard output. The capture may be read while the simulator runs.\n");
}

}  // namespace

int RunStrip(int argc, char** argv) {
  CommandLine line;
  std::string error;
  // False leaves --csv and --precision out of the rules; GetStripTarget gets the same false below,
  // so its messages name only what is offered here.
  std::vector<OptionRule> rules = StripOutputRules(false);
  rules.insert(rules.end(), {{"--dac", true}, {"--rate", true}});
  if (!SplitCommandLine(argc, argv, rules, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one CAPTURE file (see 'rheo strip --help').", kExitUsage);
  long dacBits = 0;
  double rate = kDefaultRate;
  if (!line.Has("--dac")) return Fail(kCommand, "give the device's DAC width with --dac 12|16.", kExitUsage);
  // The range alone would let 13, 14 and 15 through, so the two widths are also compared one by
  // one: 14 passes the first test and is refused by the second.
  if (!GetWholeNumber(line, "--dac", 12, 16, dacBits, error) || (dacBits != 12 && dacBits != 16))
    return Fail(kCommand, "--dac expects 12 or 16, not '" + line.values["--dac"] + "'.", kExitUsage);
  if (!GetNumber(line, "--rate", 1, 100000, rate, error)) return Fail(kCommand, error, kExitUsage);
  const std::string& capture = line.positional[0];
  if (!CheckReadableFile(capture, error)) return Fail(kCommand, error);
  std::error_code failure;
  // This overload does not throw: on failure it returns the largest uintmax_t, so a file whose
  // size cannot be had is refused here too.
  if (std::filesystem::file_size(capture, failure) > kLargestCaptureBytes)
    return Fail(kCommand, "'" + capture + "' is larger than the 64 MiB (half an hour of slots at 1000 "
                          "samples/s) that a strip is drawn from; cut it with head -n first.");
  std::ifstream in(capture, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves failbit on in. An empty one sets it on text instead, so
  // it goes on as an empty string.
  if (!in.good() && !in.eof()) return Fail(kCommand, "'" + capture + "' could not be read.");
  std::vector<CaptureRun> runs;
  if (!ReadCaptureRuns(text.str(), LargestCode(static_cast<int>(dacBits)), runs, error))
    return Fail(kCommand, "'" + capture + "' is not a capture file: " + error);
  // Each run at its own rate, from its mark, unless --rate says otherwise; one after the other.
  LeadSamples samples;
  size_t slots = 0;
  // shownRate is 0 until the first run; no run can set it to 0, since --rate is at least 1 and a
  // mark of 0 or less is replaced.
  double seconds = 0, shownRate = 0;
  bool oneRate = true;
  for (const CaptureRun& run : runs) {
    const double runRate = line.Has("--rate") || run.rate <= 0 ? rate : run.rate;
    // Compares with the run before and stays false once two differ: 500, 500, 1000 ends as false.
    oneRate = oneRate && (shownRate == 0 || shownRate == runRate);
    shownRate = runRate;
    LeadSamples part = LeadsFromPlayedSlots(run.slots, static_cast<int>(dacBits), runRate);
    // seconds still holds the length of the earlier runs only, so it must grow after this shift:
    // behind 2000 slots at 1000 samples/s, the next run's samples move by 2 s.
    for (LeadSample& sample : part) sample.time += seconds;
    samples.insert(samples.end(), part.begin(), part.end());
    seconds += static_cast<double>(run.slots.size()) / runRate;
    slots += run.slots.size();
  }
  if (slots == 0) return Fail(kCommand, "'" + capture + "' holds no played slot.");
  StripTarget target;
  if (!GetStripTarget(line, seconds, false, target, error)) return Fail(kCommand, error, kExitUsage);
  if (target.kind == StripTarget::Kind::None)
    return Fail(kCommand, "give --svg FILE or --pdf FILE.", kExitUsage);
  Strip strip;
  // The strip only points at samples, which must stay alive and unchanged until WriteStripTarget
  // returns.
  strip.samples = &samples;
  strip.seconds = seconds;
  strip.title = "what the simulator played, from " + capture;
  strip.device = "decoded from " + std::to_string(dacBits) + "-bit DAC codes";
  strip.made = NowText();
  if (!WriteStripTarget(target, strip, error)) return Fail(kCommand, error);
  char rates[64];
  if (oneRate) snprintf(rates, sizeof rates, "at %g samples/s", shownRate);
  else snprintf(rates, sizeof rates, "in %zu runs, each at its own rate", runs.size());
  // With the strip itself on standard output, this line goes to stderr so that it does not end up
  // inside the drawing.
  fprintf(target.path == "-" ? stderr : stdout, "wrote %s: %zu slots of %ld-bit codes %s\n",
          target.path == "-" ? "standard output" : target.path.c_str(), slots, dacBits, rates);
  return 0;
}
