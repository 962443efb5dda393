// `rheo bxb`: beat-by-beat comparison of a test annotator with the reference annotations of a
// record, reported as the evaluation standard's tables.
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BeatComparison.h"
#include "BeatStatistics.h"
#include "CommandLine.h"
#include "Commands.h"
#include "RecordAnnotations.h"
#include "TextFile.h"

namespace {

// The name placed in every error sentence this command prints through Fail, giving "rheo bxb:
// ...".
constexpr const char* kCommand = "bxb";
// Used as the start time unless --start is given. At 360 samples per second, 300 s becomes sample
// 108000.
constexpr double kLearningPeriod = 300;  // s compared only after, by default
constexpr double kDefaultWindow = 0.15;  // s
// Compared with the absolute median, so an offset in either direction can trigger the warning. The
// test is strict: exactly 50 ms stays silent.
constexpr double kAlignmentWarning = 0.05;  // s of median offset that suggests a clock error

void PrintHelp() {
  printf(
      "usage: rheo bxb RECORD --test ANN [--ref atr] [--start T] [--end T] [--window S]\n"
      "                [--sveb] [--format standard|line|condensed|json]\n"
      "                [--out FILE] [--out-shutdown FILE] [--output-ann NAME]\n"
      "Compares the beats of the test annotation file RECORD.ANN with the reference annotations\n"
      "RECORD.REF beat by beat: a test beat within the window (default 0.15 s) of a reference\n"
      "beat matches it; beats are counted by AAMI class (N, S, V, F, Q) in a confusion matrix,\n"
      "with QRS and VEB sensitivity and positive predictivity, the VEB false positive rate,\n"
      "with --sveb the SVEB statistics and the RMS RR-interval error, and the time the test\n"
      "annotator was shut down. The comparison starts at --start (default 5:00, the learning\n"
      "period) and ends at --end (default the record's end; 0 ends it with either file).\n"
      "--format line prints the two line tables (beats, shutdown) that 'rheo sumstats'\n"
      "aggregates; --out FILE and --out-shutdown FILE append them to files instead, with column\n"
      "headings only when the file is new. --output-ann NAME writes RECORD.NAME: the matching\n"
      "test beats and a NOTE (\"Nv\", ...) at each discrepancy.\n");
}

// Converts the library's annotations to the comparison's own type, keeping their order and number.
// Annotations that are not beats are passed on too, so CompareBeats sees the whole file. The
// values go in by position and must follow the order BeatMark expects.
std::vector<BeatMark> Marks(const std::vector<WFDB_ANNOTATION>& annotations) {
  std::vector<BeatMark> marks;
  for (const WFDB_ANNOTATION& a : annotations)
    marks.push_back({static_cast<long>(a.Time), a.Type, a.SubType, a.Channel, a.Number});
  return marks;
}

// An annotation is a beat when AamiClass gives its type a class of 0 or more; a negative class
// marks everything else. An empty list gives false.
bool HasBeat(const std::vector<WFDB_ANNOTATION>& annotations) {
  return std::any_of(annotations.begin(), annotations.end(),
                     [](const WFDB_ANNOTATION& a) { return AamiClass(a.Type) >= 0; });
}

// An annotation past the record's last sample: the file was made for another record.
bool FitsRecord(const RecordAnnotations& record, const std::vector<WFDB_ANNOTATION>& annotations,
                const std::string& annotator, std::string& error) {
  // Without a known length there is nothing to check against, so every annotation is accepted.
  if (record.length <= 0) return true;
  for (const WFDB_ANNOTATION& a : annotations)
    if (static_cast<long>(a.Time) > record.length) {
      // The sentence names the first offending annotation only. The comparison above is strict:
      // with a length of 1000, sample 1000 passes and 1001 is refused.
      error = "'" + record.base + "." + annotator + "' has an annotation at sample " +
              std::to_string(a.Time) + ", past the end of record " + record.name + " (" +
              std::to_string(record.length) + " samples): it belongs to another record.";
      return false;
    }
  return true;
}

// Appends text to path, or prints it for "-" or no path. True when written.
bool Emit(const std::string& path, const std::string& text, std::string& error) {
  // In the line format both tables may come here without a path, and they then follow each other
  // on standard output.
  if (path.empty() || path == "-") {
    fputs(text.c_str(), stdout);
    return true;
  }
  // Append mode keeps earlier rows, so runs over several records can build up one table in the
  // same file.
  FILE* file = fopen(path.c_str(), "a");
  // Output is buffered, so a full disk may show only when the file is closed. That is why the
  // result of fclose counts as well.
  if (file == nullptr || fputs(text.c_str(), file) < 0 || fclose(file) != 0) {
    error = "cannot append to '" + path + "'.";
    return false;
  }
  return true;
}

// Decides whether a line table gets its headings, so it must be asked before Emit creates the
// file. Standard output is never new, which means printed tables carry no headings. A path counts
// as new whenever stat fails, whatever the reason.
bool IsNewFile(const std::string& path) {
  struct stat status {};
  return !path.empty() && path != "-" && stat(path.c_str(), &status) != 0;
}

bool WriteOutputAnnotations(const RecordAnnotations& record, const std::string& name,
                            const BeatComparisonResult& result, std::string& error) {
  // The result is const, so the notes are sorted in a copy.
  std::vector<BeatNote> notes = result.notes;
  // Annotation files are kept in time order. The stable sort leaves notes on the same sample in
  // the order the comparison produced them.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const BeatNote& a, const BeatNote& b) { return a.sample < b.sample; });
  std::vector<WFDB_ANNOTATION> annotations;
  for (const BeatNote& note : notes) {
    // Zero-initialised, so fields not set below hold zero instead of leftover memory.
    WFDB_ANNOTATION a{};
    a.Time = static_cast<unsigned>(note.sample);
    a.Type = static_cast<unsigned char>(note.code);
    a.SubType = static_cast<unsigned short>(note.subtype);
    a.Channel = static_cast<unsigned short>(note.channel);
    a.Number = static_cast<unsigned short>(note.number);
    // Bounded by the size of AuxText: a longer text is cut and still ends with a null character.
    std::snprintf(a.AuxText, sizeof a.AuxText, "%s", note.text.c_str());
    annotations.push_back(a);
  }
  const std::string path = record.base + "." + name;
  if (!WFDBWriteAnnotations(path.c_str(), annotations.data(),
                            static_cast<int>(annotations.size()))) {
    error = "cannot write '" + path + "': " + RHEOGetLastError() + ".";
    return false;
  }
  return true;
}

}  // namespace

// Checks what it can of the command line before opening any file, then reads the header and both
// annotation files, turns seconds into samples, compares and reports. Command line mistakes mostly
// return kExitUsage, while failures with the data return Fail's default status of 1.
int RunBxb(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--ref", true}, {"--test", true}, {"--start", true}, {"--end", true},
                         {"--window", true}, {"--format", true}, {"--sveb", false},
                         {"--out", true}, {"--out-shutdown", true}, {"--output-ann", true}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  // Help comes before the checks for required arguments, so "rheo bxb --help" works without a
  // record or --test.
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one RECORD (see 'rheo bxb --help').", kExitUsage);
  if (!line.Has("--test"))
    return Fail(kCommand, "give the test annotator with --test ANN.", kExitUsage);
  const std::string reference = line.Has("--ref") ? line.values["--ref"] : "atr";
  const std::string test = line.values["--test"];
  for (const std::string& name : {reference, test, line.values["--output-ann"]})
    if (!name.empty() && !IsAnnotatorName(name))
      return Fail(kCommand, "annotators are names of letters, digits and '_', such as atr, not '" +
                                name + "'.",
                  kExitUsage);
  const std::string format = line.Has("--format") ? line.values["--format"] : "standard";
  // The report selection further down has no fallback branch, so an unknown format has to be
  // stopped here.
  if (format != "standard" && format != "line" && format != "condensed" && format != "json")
    return Fail(kCommand, "--format expects standard, line, condensed or json, not '" + format +
                              "'.",
                kExitUsage);
  // An end of -1 means --end was not given. The user cannot enter it, because GetTime accepts
  // nothing below 0, and this keeps it distinct from an explicit 0.
  double start = kLearningPeriod, end = -1, window = kDefaultWindow;
  if (!GetTime(line, "--start", 0, 1e9, start, error) ||
      !GetTime(line, "--end", 0, 1e9, end, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.Has("--window")) {
    // Written as !(window > 0) so that zero and negative values are both refused.
    if (!ReadNumber(line.values["--window"], window) || !(window > 0) || window > 60)
      return Fail(kCommand, "--window expects a match window in seconds above 0 and up to 60, "
                            "not '" + line.values["--window"] + "'.",
                  kExitUsage);
  }
  const bool sveb = line.Has("--sveb");

  RecordAnnotations record;
  if (!ReadRecordHeader(line.positional[0], record, error)) return Fail(kCommand, error);
  // Both copies start from the same header, so the two annotation lists share one sampling rate
  // and length.
  RecordAnnotations refRead = record, testRead = record;
  if (!ReadAnnotationFile(reference, refRead, error) || !ReadAnnotationFile(test, testRead, error))
    return Fail(kCommand, error);
  if (!FitsRecord(record, refRead.annotations, reference, error) ||
      !FitsRecord(record, testRead.annotations, test, error))
    return Fail(kCommand, error);
  if (!HasBeat(testRead.annotations))
    return Fail(kCommand, "'" + record.base + "." + test + "' holds no beat annotations.");

  BeatComparisonSettings settings;
  settings.rate = record.rate;
  settings.sveb = sveb;
  // The comparison works in whole samples. At 360 samples per second the default window of 0.15 s
  // becomes 54 samples.
  settings.start = std::lround(start * record.rate);
  settings.window = std::lround(window * record.rate);
  if (end < 0) {
    // With no --end the record's length is the limit. If the header gives a length of 0, the last
    // reference annotation sets the end instead.
    settings.end = record.length;
    if (settings.end == 0 && !refRead.annotations.empty())
      settings.end = refRead.annotations.back().Time;
  } else {
    settings.end = std::lround(end * record.rate);
  }
  // Only checkable once the rate is known: 0.001 s at 360 samples per second is 0.36 of a sample
  // and rounds to 0.
  if (settings.window < 1)
    return Fail(kCommand, "--window " + line.values["--window"] +
                              " s is shorter than one sample of record " + record.name + ".",
                kExitUsage);
  // An end of 0 sets no limit and skips this check. A one-minute record fails here with the
  // default start, since 300 s lies beyond its end.
  if (settings.end > 0 && settings.start > settings.end)
    return Fail(kCommand, "the comparison would start (at " + std::to_string(settings.start) +
                              ") past its end (sample " + std::to_string(settings.end) +
                              "); give an earlier --start or a later --end.");
  // Depends on the option being present, not on its value, so "--start 5:00" warns too. Warnings
  // go to standard error and stay out of a report printed on standard output.
  if (line.Has("--start") || line.Has("--end") || line.Has("--window"))
    fprintf(stderr, "rheo bxb: (warning) a start, end or window of your choosing makes the "
                    "comparison non-standard.\n");

  const BeatComparisonResult result =
      CompareBeats(Marks(refRead.annotations), Marks(testRead.annotations), settings);
  if (!result.matchOffsets.empty()) {
    // nth_element reorders its input, so it works on a copy. For an even count it picks the upper
    // middle value, for example index 2 of 4.
    std::vector<long> offsets = result.matchOffsets;
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    const double median = offsets[offsets.size() / 2] / record.rate;
    // An example at 360 samples per second: a median of 20 samples is 0.0556 s, above the limit,
    // and prints as +56 ms.
    if (std::fabs(median) > kAlignmentWarning)
      fprintf(stderr, "rheo bxb: (warning) the matched test beats lie %+.0f ms from the reference "
                      "(median): the annotation file may be misaligned (see 'rheo ann align').\n",
              median * 1000);
  }
  const BeatStatistics statistics = ComputeBeatStatistics(result, sveb, record.rate);
  const ReportNames names{record.name, reference, test};
  const std::string out = line.values["--out"];
  std::string text;
  if (format == "standard") text = StandardReport(statistics, names);
  if (format == "condensed") text = CondensedReport(statistics, names);
  if (format == "json") text = JsonReport(statistics, names);
  if (format == "line") {
    const std::string second = line.values["--out-shutdown"];
    // Both heading decisions are made before either table is written. If both options name the
    // same new file, each table therefore still gets its own headings.
    text = LineReport(statistics, record.name, IsNewFile(out));
    const std::string shutdown = LineReportShutdown(statistics, record.name, IsNewFile(second));
    if (!Emit(out, text, error) || !Emit(second, shutdown, error)) return Fail(kCommand, error);
  } else if (!Emit(out, text, error)) {
    return Fail(kCommand, error);
  }
  if (line.Has("--output-ann") &&
      !WriteOutputAnnotations(record, line.values["--output-ann"], result, error))
    return Fail(kCommand, error);
  return 0;
}
