// `rheo convert`, `rheo nst` and `rheo sigamp`: the library's record tools, with the checks the
// tools leave to their caller done first, so that a refusal says which input is wrong.
#include <fcntl.h>
#include <rheo/wfdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "JsonText.h"
#include "LibraryError.h"
#include "SignalUnits.h"
#include "SourceFile.h"

namespace {

// Used in two ways: RecordNameOf cuts a converted file's name to this length, as the library does,
// while RunNoiseTest refuses a longer OUTPUT. It has to agree with the library's own cut, or the
// paths printed after a conversion would name files that are not there.
constexpr size_t kRecordNameLength = 15;
// The noise stress test starts with this many seconds of the clean signal.
constexpr long kCleanLeadInSeconds = 300;
// Frames, not values: a two-signal record needs a buffer of 4096 * 2 = 8192 doubles for one read.
constexpr int kFramesPerRead = 4096;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Case counts here, so "X.EDF" does not end in ".edf". The length test must come first, because
// text.size() - n would wrap round for a text shorter than the ending.
bool EndsWith(const std::string& text, const char* end) {
  const size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A path that ends in '/' gives an empty name, which RunNoiseTest relies on to refuse an OUTPUT
// that is only a folder.
std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The final '/' is kept, so a file name can be appended directly: "db/100" gives "db/". A bare
// name gives an empty string, which callers that need a real folder must replace.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name the record tools give a file: its name cut to 15 characters, then at its last '.'.
std::string RecordNameOf(const std::string& path) {
  // The cut comes before the search for '.', and the order matters. "12345678.12345678.edf" is
  // first cut to "12345678.123456" and then to "12345678"; searching first would leave
  // "12345678.12345678". A name whose first 15 characters hold no '.' is used as cut.
  std::string name = FileName(path).substr(0, kRecordNameLength);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The start of a header file, enough for the signal lines the library reads (at most 1024
// signals of 255 characters) and a comment after them. Empty for what is not a regular file: a
// FIFO put at a record's name must not hold the command.
std::string ReadHeaderStart(const std::string& path) {
  constexpr size_t kMaxHeaderBytes = 1024 * 256 + 8192;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat info;
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(kMaxHeaderBytes);
    size_t got = 0;
    for (ssize_t n; got < text.size() && (n = read(fd, &text[got], text.size() - got)) > 0;)
      got += static_cast<size_t>(n);
    text.resize(got);
  }
  close(fd);
  return text;
}

// The library calls that use this take a char* rather than a const char*, so they get a private
// copy with its terminating zero. The vector must stay alive as long as the call uses the pointer.
std::vector<char> Writable(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

// stat follows symbolic links, so a link to a folder passes. An empty path fails in stat and is
// reported as not a directory.
bool CheckDirectory(const std::string& path, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = Quoted(path) + " is not a directory.";
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) {
    error = "cannot write into " + Quoted(path) + ": " + strerror(errno) + ".";
    return false;
  }
  return true;
}

// The EDF file a converted record's header names as its source (the path of its
// "# converted from EDF: ... path=PATH" line); false when the header names none.
bool ConvertedFrom(const std::string& headerPath, std::string& source) {
  static const std::string kStart = "# converted from EDF: ";
  std::istringstream lines(ReadHeaderStart(headerPath));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, kStart.size(), kStart) != 0) continue;
    const size_t path = line.find(" path=");
    if (path == std::string::npos) continue;
    source = line.substr(path + 6);
    return true;
  }
  return false;
}

// Why converting input into base.hea would replace another record, or empty: the header there
// names another EDF file as its source, or none (a record of another origin). A record converted
// from input, changed since or not, may be replaced.
std::string ReplacesAnotherRecord(const std::string& input, const std::string& base) {
  const std::string header = base + ".hea";
  if (access(header.c_str(), F_OK) != 0) return std::string();
  char full[PATH_MAX];
  const std::string self = realpath(input.c_str(), full) != nullptr ? full : input;
  std::string source;
  if (!ConvertedFrom(header, source))
    return Quoted(header) + " exists and was not converted from " + Quoted(input);
  if (source != self)
    return Quoted(header) + " was converted from another file, " + Quoted(source);
  return std::string();
}

// The header file of a record path as the noise stress test reads it: the path itself when it
// holds ".hea", else the path with ".hea" added.
std::string NoiseTestHeader(const std::string& record) {
  return record.find(".hea") != std::string::npos ? record : record + ".hea";
}

// True when the mix written at base (.hea and .dat, read back through the library) ends within
// the clean lead-in, so that no noise went into it; seconds is then its length.
bool MixedNoNoise(const std::string& base, double& seconds) {
  // seconds is written only once the signal file has loaded, so a caller should read it only when
  // the result is true.
  std::vector<char> headerPath = Writable(base + ".hea");
  WFDB_HEADER* header = WFDBReadHeader(headerPath.data());
  if (header == nullptr) return false;
  const std::string directory = DirectoryOf(base);
  const long rate = header->SamplingFrequency;
  bool clean = false;
  if (rate > 0 && header->NumberOfSignals > 0 && WFDBLoadSignal(directory.c_str(), header)) {
    // Counting stops once past the lead-in.
    const double leadIn = static_cast<double>(kCleanLeadInSeconds) * static_cast<double>(rate);
    // One double per signal and frame; the size has to follow the frame count passed to
    // WFDBNextSample below.
    std::vector<double> values(static_cast<size_t>(kFramesPerRead * header->NumberOfSignals));
    double frames = 0;
    // The loop ends when the record does or when the count passes the lead-in, whichever comes
    // first. At 360 samples/s the lead-in is 108000 frames: 26 reads give 106496, the 27th gives
    // 110592 and stops it, however long the record is.
    for (int got; frames <= leadIn && (got = WFDBNextSample(header, values.data(),
                                                            kFramesPerRead)) > 0;) {
      frames += got;
    }
    // A record of exactly the lead-in's length counts as clean, because noise would start only
    // with the next frame.
    clean = frames <= leadIn;
    seconds = frames / static_cast<double>(rate);
  }
  WFDBFreeHeader(header);
  return clean;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  constexpr const char* kCommand = "convert";
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--force", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    printf("usage: rheo convert edf|aha INPUT DESTDIR [--force]\n"
           "Converts an EDF file (INPUT.edf) or an AHA text record (INPUT.txt, lines ch1,ch2,\"c\")\n"
           "into the WFDB record DESTDIR/N.hea and DESTDIR/N.dat, N being the input's name cut to\n"
           "15 characters and at its last '.'. An EDF record's header names the file it was made\n"
           "of; a record there made of another file (or not converted from an EDF file) is\n"
           "replaced only with --force.\n");
    return 0;
  }
  if (line.positional.size() != 3 || (line.positional[0] != "edf" && line.positional[0] != "aha"))
    return Fail(kCommand, "give edf or aha, INPUT and DESTDIR (see 'rheo convert --help').",
                kExitUsage);
  const bool edf = line.positional[0] == "edf";
  if (!edf && line.Has("--force"))
    return Fail(kCommand, "--force is for EDF files, whose records name their source.", kExitUsage);
  const std::string& input = line.positional[1];
  const std::string& destination = line.positional[2];
  if (!CheckReadableFile(input, error) || !CheckDirectory(destination, error))
    return Fail(kCommand, error);
  if (!EndsWith(input, edf ? ".edf" : ".txt"))
    return Fail(kCommand, Quoted(input) + (edf ? " is not an EDF file: its name does not end in .edf."
                                               : " is not an AHA text record: its name does not "
                                                 "end in .txt."));
  std::string base = destination;
  if (!base.empty() && base.back() != '/') base += '/';
  base += RecordNameOf(input);
  if (const std::string other = edf ? ReplacesAnotherRecord(input, base) : std::string();
      !other.empty() && !line.Has("--force"))
    return Fail(kCommand, other + "; give --force to replace it.");
  const bool converted = edf ? WFDBConvertEDF(input.c_str(), destination.c_str())
                             : WFDBConvertAHA(input.c_str(), destination.c_str());
  if (!converted) return Fail(kCommand, LibraryError(Quoted(input) + " could not be converted"));
  printf("wrote %s.hea and %s.dat\n", base.c_str(), base.c_str());
  return 0;
}

// Checks the arguments, both input headers and the output place, then lets the library write the
// mix, and finally reads the result back to learn whether any noise went in. The read-back must
// follow the mix, since it opens the files just written.
int RunNoiseTest(int argc, char** argv) {
  constexpr const char* kCommand = "nst";
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--snr", true}, {"--json", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    printf("usage: rheo nst SIGNAL NOISE OUTPUT --snr DB [--json]\n"
           "Noise stress test: mixes the WFDB record NOISE into the record SIGNAL at DB decibels\n"
           "(a whole number) and writes the record OUTPUT.hea and OUTPUT.dat: 300 s clean, then\n"
           "120 s with noise and 120 s clean in turn. Records are named by their path without\n"
           ".hea; the signal's beats are measured from SIGNAL.atr when it exists.\n");
    return 0;
  }
  long snr = 0;
  if (line.positional.size() != 3)
    return Fail(kCommand, "give SIGNAL, NOISE and OUTPUT (see 'rheo nst --help').", kExitUsage);
  if (!line.Has("--snr")) return Fail(kCommand, "give the ratio with --snr DB.", kExitUsage);
  // The limits also keep the later cast of snr from long to int exact.
  if (!GetWholeNumber(line, "--snr", -200, 200, snr, error))
    return Fail(kCommand, error, kExitUsage);
  const std::string& signal = line.positional[0];
  const std::string& noise = line.positional[1];
  const std::string& output = line.positional[2];
  // Both names go through NoiseTestHeader so that the file checked is the one the library will
  // open, and the refusal names that file.
  if (!CheckReadableFile(NoiseTestHeader(signal), error) ||
      !CheckReadableFile(NoiseTestHeader(noise), error))
    return Fail(kCommand, error);
  const std::string outputName = FileName(output);
  // A longer or dotted name is refused rather than cut, because the messages and MixedNoNoise
  // build the output's file names from OUTPUT exactly as typed.
  if (outputName.empty() || outputName.size() > kRecordNameLength ||
      outputName.find('.') != std::string::npos)
    return Fail(kCommand, "OUTPUT " + Quoted(output) + " must end in a record name of 1 to 15 "
                          "characters without '.'.",
                kExitUsage);
  // A bare name means the current folder, which must be written as "." because stat fails on an
  // empty path.
  const std::string outputDirectory = DirectoryOf(output).empty() ? "." : DirectoryOf(output);
  if (!CheckDirectory(outputDirectory, error)) return Fail(kCommand, error);

  std::vector<char> signalPath = Writable(signal), noisePath = Writable(noise),
                    outputPath = Writable(output);
  if (!WFDBNoiseTest(signalPath.data(), noisePath.data(), outputPath.data(), static_cast<int>(snr)))
    return Fail(kCommand, LibraryError("the mix of " + Quoted(noise) + " into " + Quoted(signal) +
                                       " failed"));
  // A signal record no longer than the clean lead-in comes out as a clean copy.
  double seconds = 0;
  const bool clean = MixedNoNoise(output, seconds);
  if (line.Has("--json")) {
    JsonText json;
    json.BeginObject()
        .String("header", output + ".hea")
        .String("signal_file", output + ".dat")
        .Integer("snr_db", snr)
        .Bool("noise_mixed", !clean);
    // The length is given only when no noise was mixed, so a reader of the JSON must treat this
    // key as optional.
    if (clean) json.Number("signal_seconds", seconds);
    json.End();
    printf("%s\n", json.Text().c_str());
    return 0;
  }
  if (clean) {
    printf("wrote %s.hea and %s.dat with no noise mixed: %s holds %.1f s of signal, and noise is "
           "mixed only after the first %ld s.\n",
           output.c_str(), output.c_str(), Quoted(signal).c_str(), seconds, kCleanLeadInSeconds);
    return 0;
  }
  printf("wrote %s.hea and %s.dat at %ld dB\n", output.c_str(), output.c_str(), snr);
  return 0;
}

// Two library results are joined by signal index: the parsed header gives gains, labels and unit
// letters, and the amplitude call gives one value in ADC units for each signal. The rows copy what
// they need, so both results are released before printing starts.
int RunSignalAmplitude(int argc, char** argv) {
  constexpr const char* kCommand = "sigamp";
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--json", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    printf("usage: rheo sigamp RECORD [--json]\n"
           "Measures one amplitude per signal of the WFDB record RECORD (its path, with or\n"
           "without .hea): peak-to-peak around up to 300 normal beats when RECORD.atr exists,\n"
           "else the RMS of up to 300 windows of 360 samples; a trimmed mean in ADC units, and\n"
           "in the signal's units as its header names them (mV where it names none, ADC units\n"
           "again for an uncalibrated signal of gain 0). A record name is also looked up in the\n"
           "folders of WFDB. --json prints the same as one JSON object.\n");
    return 0;
  }
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one RECORD (see 'rheo sigamp --help').", kExitUsage);
  std::string record = line.positional[0];
  // "mitdb/100" and "mitdb/100.hea" both give "mitdb/100", from which the header and annotation
  // names are built.
  std::string base = DirectoryOf(record) + RecordNameOf(record);
  std::string header = base + ".hea";
  // A record name not found where it is given is looked up as the PhysioNet tools look it up.
  if (std::string found; access(header.c_str(), F_OK) != 0 && FindRecord(base, found)) {
    // FindRecord returns only paths that end in .hea, so dropping four characters is enough:
    // "/db/100.hea" becomes "/db/100". record changes too, because the amplitude call is given
    // record and must open the same files. When nothing is found, header keeps the given place and
    // the next check reports it.
    header = found;
    base = record = found.substr(0, found.size() - 4);
  }
  if (!CheckReadableFile(header, error)) return Fail(kCommand, error);
  std::vector<char> headerPath = Writable(header);
  WFDB_HEADER* parsed = WFDBReadHeader(headerPath.data());
  if (parsed == nullptr)
    return Fail(kCommand, Quoted(header) + " is not a WFDB header that can be parsed.");

  std::vector<char> recordPath = Writable(record);
  int count = 0;
  double* amplitudes = WFDBSignalAmplitudeEx(recordPath.data(), &count);
  // The counts must agree because the loop below uses one index for both arrays. Both results are
  // released before the refusal.
  if (amplitudes == nullptr || count != parsed->NumberOfSignals) {
    WFDBMemFree(amplitudes);
    WFDBFreeHeader(parsed);
    return Fail(kCommand, LibraryError("the signals of " + Quoted(header) + " could not be read"));
  }
  // The amplitude call returns only values and a count, so the method to report is worked out from
  // whether the annotation file can be read.
  const bool beats = access((base + ".atr").c_str(), R_OK) == 0;
  const std::vector<std::string> units = SignalUnits(ReadHeaderStart(header), parsed->NumberOfSignals);
  struct Row {
    std::string label, unit;
    double adc, amplitude;
  };
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    const WFDB_SIGNAL& signal = parsed->Signal[i];
    // The library keeps the unit's first character: a text that does not start with it was not
    // read from the line the library read.
    std::string unit = static_cast<size_t>(i) < units.size() ? units[static_cast<size_t>(i)] : "";
    // With ADCUnit 'u', the text "uV" is kept whole. With 'm' against "uV" the text is dropped and
    // "m" is used; with no stored character the unit becomes empty and falls to "mV" below.
    if (unit.empty() ? signal.ADCUnit != 0 : unit[0] != signal.ADCUnit)
      unit = signal.ADCUnit != 0 ? std::string(1, signal.ADCUnit) : "";
    // A calibrated signal whose line names no unit is in millivolts, as the field's header format
    // has it; an uncalibrated one (gain 0) has no physical amplitude to give.
    if (unit.empty()) unit = "mV";
    // The gain is ADC units per physical unit: 250 ADC units at a gain of 200 are 1.25 mV. A gain
    // of 0 must take this branch, or the other one would divide by it.
    if (signal.ADCGain == 0)
      rows.push_back({signal.Description, "ADC units", amplitudes[i], amplitudes[i]});
    else
      rows.push_back({signal.Description, unit, amplitudes[i], amplitudes[i] / signal.ADCGain});
  }
  // Copied now because the header is released two lines on.
  const long signals = parsed->NumberOfSignals, rate = parsed->SamplingFrequency;
  WFDBMemFree(amplitudes);
  WFDBFreeHeader(parsed);
  const char* method = beats ? "peak-to-peak around normal beats" : "RMS of 360-sample windows";
  if (line.Has("--json")) {
    JsonText json;
    json.BeginObject()
        .String("header", header)
        .Integer("rate", rate)
        .String("method", beats ? "peak-to-peak" : "rms")
        .BeginArray("signals");
    for (size_t i = 0; i < rows.size(); ++i)
      json.BeginObject()
          .Integer("signal", static_cast<long long>(i))
          .String("label", rows[i].label)
          .Number("adc_units", rows[i].adc)
          .Number("amplitude", rows[i].amplitude)
          .String("unit", rows[i].unit)
          .End();
    // The first End closes the signals array, the second the whole object.
    json.End().End();
    printf("%s\n", json.Text().c_str());
    return 0;
  }
  printf("%s: %ld signals at %ld samples/s, %s\n", header.c_str(), signals, rate, method);
  printf("%-6s %-16s %14s %14s\n", "signal", "label", "ADC units", "amplitude");
  for (size_t i = 0; i < rows.size(); ++i)
    printf("%-6zu %-16s %14.5f %11.4f %s\n", i, rows[i].label.c_str(), rows[i].adc,
           rows[i].amplitude, rows[i].unit.c_str());
  return 0;
}
