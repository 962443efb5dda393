// `rheo ann write` and `rheo ann align`: a monitor's beat log turned into a WFDB annotation file
// in the record's samples, and the clock offset and drift that fit it to the reference.
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BeatComparison.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DutBeats.h"
#include "RecordAnnotations.h"
#include "SourceFile.h"
#include "TextFile.h"

namespace {

// Both commands start in ReadLogs, which yields the monitor's beats in time order and the run that
// says which samples were played and when. RunAnnotationWrite maps each beat through SampleOf with
// the clock values given as options, and writes those that land in the played range.
// RunAnnotationAlign goes the other way: it hands the beats and the reference beats to FitClock
// and prints the offset and drift. The two are joined only by the user, who copies the printed
// values into the options.
constexpr const char* kCommand = "ann";
// The shift is computed as an int before it becomes a long; 256 << 20 is 268435456 and fits, but
// 2048 << 20 would not.
constexpr long kLargestInput = 256 << 20;  // bytes of a beat log or run log

// The beat log and the run log both commands start from.
bool ReadLogs(CommandLine& line, std::vector<DutBeat>& beats, RunLogOutput& run,
              std::string& error) {
  if (!line.Has("--from-csv") || !line.Has("--log")) {
    error = "give the monitor's beats with --from-csv DUT.csv and the run with --log RUN.json.";
    return false;
  }
  std::string csv, log;
  const std::string csvPath = line.values["--from-csv"], logPath = line.values["--log"];
  if (!CheckReadableFile(csvPath, error) || !ReadTextFile(csvPath, kLargestInput, csv, error) ||
      !CheckReadableFile(logPath, error) || !ReadTextFile(logPath, kLargestInput, log, error))
    return false;
  if (!ReadDutBeats(csv, beats, error)) {
    // ReadDutBeats knows only the text, so the file's name is put in front of its message here.
    error = "'" + csvPath + "': " + error;
    return false;
  }
  long step = 1;
  if (!GetWholeNumber(line, "--step", 1, 1000000, step, error)) return false;
  // Steps count from 1 on the command line and from 0 in ReadRunLog, so the default step 1 asks
  // for index 0.
  if (!ReadRunLog(log, run, error, static_cast<size_t>(step - 1))) {
    error = "'" + logPath + "': " + error;
    return false;
  }
  return true;
}

}  // namespace

int RunAnnotationWrite(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--from-csv", true}, {"--log", true}, {"--step", true},
                         {"--offset", true}, {"--drift", true}, {"-o", true}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    printf("usage: rheo ann write --from-csv DUT.csv --log RUN.json [--step N] [--offset S]\n"
           "                      [--drift PPM] -o RECORD.ANN\n"
           "Writes the beats a monitor logged (CSV time,label: seconds on its clock or ISO-8601\n"
           "times; labels N, V, A, F, Q, ... or normal, pvc, apc, fusion, paced, unknown; none is\n"
           "a normal beat) as a WFDB annotation file in the samples of the record that\n"
           "'rheo play --log RUN.json' played (or step N of 'rheo run --log', default 1).\n"
           "--offset (s) and --drift (ppm) say how the monitor's clock runs against the wall\n"
           "clock ('rheo ann align' estimates them).\n");
    return 0;
  }
  ClockFit clock;
  // The drift limit keeps the factor 1 + drift / 1e6 between 0.9 and 1.1, so SampleOf never
  // divides by zero and later beats never map to earlier samples.
  if (!GetNumber(line, "--offset", -1e9, 1e9, clock.offset, error) ||
      !GetNumber(line, "--drift", -1e5, 1e5, clock.drift, error))
    return Fail(kCommand, error, kExitUsage);
  if (!line.Has("-o")) return Fail(kCommand, "give the annotation file to write with -o.", kExitUsage);
  std::vector<DutBeat> beats;
  RunLogOutput run;
  if (!ReadLogs(line, beats, run, error)) return Fail(kCommand, error);
  std::vector<WFDB_ANNOTATION> annotations;
  // The played range in samples of the whole record, with last exclusive. A run started at 10 s of
  // a 360 Hz record with 3600 samples played covers 3600 to 7199.
  const long first = std::lround(run.start * run.rate);
  const long last = first + run.samplesPlayed;
  long outside = 0;
  for (const DutBeat& beat : beats) {
    const long sample = SampleOf(beat.time, run, clock);
    // This test comes before the cast to unsigned below, so a sample ahead of the played range is
    // dropped rather than wrapped to a large time.
    if (sample < first || sample >= last) {
      ++outside;
      continue;
    }
    WFDB_ANNOTATION a{};
    a.Time = static_cast<unsigned>(sample);
    a.Type = static_cast<unsigned char>(beat.code);
    // Comparing with the last entry is enough because the beats are in time order and SampleOf
    // keeps that order. The first beat on a sample wins, and the dropped one is not counted in
    // outside.
    if (!annotations.empty() && annotations.back().Time == a.Time) continue;  // one per sample
    annotations.push_back(a);
  }
  // Stopping here leaves any existing output file untouched when a wrong offset or run log pushes
  // every beat out of range.
  if (annotations.empty())
    return Fail(kCommand, "none of the " + std::to_string(beats.size()) + " beats of '" +
                              line.values["--from-csv"] + "' falls within what was played; " +
                              "check --offset and the run log.");
  if (outside > 0)
    fprintf(stderr, "rheo ann: %ld beat%s outside what was played left out.\n", outside,
            outside == 1 ? "" : "s");
  const std::string out = line.values["-o"];
  if (!WFDBWriteAnnotations(out.c_str(), annotations.data(), static_cast<int>(annotations.size())))
    return Fail(kCommand, "cannot write '" + out + "': " + RHEOGetLastError() + ".");
  return 0;
}

int RunAnnotationAlign(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--ref", true}, {"--from-csv", true}, {"--log", true}, {"--step", true}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    printf("usage: rheo ann align [RECORD] --ref atr --from-csv DUT.csv --log RUN.json\n"
           "                      [--step N]\n"
           "Estimates how the monitor's clock runs against the wall clock (offset in s, drift in\n"
           "ppm) from the beats it logged and the record's reference annotations (RECORD: the\n"
           "record the run log names, or its step N, unless given). Prints them for\n"
           "'rheo ann write'; nothing is applied.\n");
    return 0;
  }
  const std::string reference = line.Has("--ref") ? line.values["--ref"] : "atr";
  if (!IsAnnotatorName(reference))
    return Fail(kCommand, "--ref expects an annotator name such as atr, not '" + reference + "'.",
                kExitUsage);
  std::vector<DutBeat> beats;
  RunLogOutput run;
  if (!ReadLogs(line, beats, run, error)) return Fail(kCommand, error);
  // The logs are read before the reference because the record's name may come from the run log. A
  // name such as mit:100 loses its four-character prefix, leaving 100 for the header reader.
  std::string record = line.positional.empty() ? run.record : line.positional[0];
  if (record.rfind("mit:", 0) == 0) record = record.substr(4);
  RecordAnnotations read;
  if (!ReadRecordHeader(record, read, error) || !ReadAnnotationFile(reference, read, error))
    return Fail(kCommand, error);
  std::vector<long> samples;
  // Annotations without an AAMI beat class are left out, since the monitor's beats could not match
  // them. FitClock searches this list by bisection, so it has to stay in ascending order.
  for (const WFDB_ANNOTATION& a : read.annotations)
    if (AamiClass(a.Type) >= 0) samples.push_back(a.Time);
  ClockFit fit;
  int matched = 0;
  if (!FitClock(beats, samples, run, fit, matched))
    return Fail(kCommand, "fewer than 3 of the monitor's beats match a reference beat at any "
                          "offset within 10 s; no estimate.");
  // The second line repeats the values in the form the options take, rounded to 0.1 ms and 0.1
  // ppm; a drift error of 0.05 ppm adds up to about 4 ms over a day.
  printf("offset %+.4f s, drift %+.1f ppm (from %d of %zu beats)\n"
         "apply with: rheo ann write --offset %.4f --drift %.1f ...\n",
         fit.offset, fit.drift, matched, beats.size(), fit.offset, fit.drift);
  return 0;
}
