// The strip and table outputs of the commands.
#include "StripOutput.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "PdfDocument.h"
#include "TextFile.h"

// Turns the shared output options into a StripTarget and the target into a file. The rules tell
// the parser which options exist, GetStripTarget reads and checks their values, SettleStripTarget
// checks again once the length is known, and WriteStripTarget draws. A target of kind None passes
// through the last two as a success that does nothing. Commit is reached only after a complete
// drawing, and a step that refuses leaves its reason in error.
std::vector<OptionRule> StripOutputRules(bool csv) {
  std::vector<OptionRule> rules = {
      {"--svg", true}, {"--pdf", true}, {"--layout", true}, {"--speed", true}, {"--gain", true}};
  if (csv) rules.insert(rules.end(), {{"--csv", true}, {"--precision", true}});
  return rules;
}

// Starts from a fresh target, so nothing of an earlier call remains; after false it may be half
// filled and is not to be used. Layout, speed, gain and precision are checked even when no output
// was chosen.
bool GetStripTarget(const CommandLine& line, double seconds, bool csv, StripTarget& target,
                    std::string& error) {
  target = StripTarget{};
  int given = 0;
  for (const auto& [option, kind] : {std::pair{"--svg", StripTarget::Kind::Svg},
                                     std::pair{"--pdf", StripTarget::Kind::Pdf},
                                     std::pair{"--csv", StripTarget::Kind::Csv}}) {
    const auto found = line.values.find(option);
    if (found == line.values.end()) continue;
    ++given;
    // A later option overwrites an earlier one here, which does not matter because more than one
    // is refused below.
    target.kind = kind;
    target.path = found->second;
  }
  if (given > 1) {
    error = csv ? "give one of --svg FILE, --pdf FILE and --csv FILE."
                : "give one of --svg FILE and --pdf FILE.";
    return false;
  }
  StripOptions& options = target.options;
  // The default goes in first; --layout, when given, replaces it.
  options.layout = DefaultStripLayout(seconds);
  if (const auto layout = line.values.find("--layout"); layout != line.values.end() &&
                                                       !ReadStripLayout(layout->second,
                                                                        options.layout)) {
    error = "--layout expects 12x1, 6x2 or 3x4, not '" + layout->second + "'.";
    return false;
  }
  long speed = 25, gain = 10, precision = 3;
  if (!GetWholeNumber(line, "--speed", 25, 50, speed, error)) return false;
  // The range check lets values such as 30 through, so the allowed speeds are tested as well; the
  // gain below is handled the same way.
  if (!IsStripSpeed(static_cast<double>(speed))) {
    error = "--speed expects 25 or 50 (mm/s), not '" + line.values.at("--speed") + "'.";
    return false;
  }
  if (!GetWholeNumber(line, "--gain", 5, 20, gain, error)) return false;
  if (!IsStripGain(static_cast<double>(gain))) {
    error = "--gain expects 5, 10 or 20 (mm/mV), not '" + line.values.at("--gain") + "'.";
    return false;
  }
  if (!GetWholeNumber(line, "--precision", 0, 15, precision, error)) return false;
  options.speed = static_cast<double>(speed);
  options.gain = static_cast<double>(gain);
  target.precision = static_cast<int>(precision);
  // Only a drawing needs a usable layout and scale; a table or no output skips these checks. An
  // empty sentence from either call means that there is no problem.
  if (target.kind != StripTarget::Kind::Csv && target.kind != StripTarget::Kind::None) {
    error = StripOptionsProblem(options);
    if (!error.empty()) return false;
    if (target.kind == StripTarget::Kind::Pdf) error = PdfUnavailable();
    if (!error.empty()) return false;
  }
  return true;
}

bool SettleStripTarget(const CommandLine& line, double seconds, StripTarget& target,
                       std::string& error) {
  if (target.kind == StripTarget::Kind::None) return true;
  // A layout the user named is kept. With an unknown length (0) the one GetStripTarget chose
  // stays.
  if (seconds > 0 && !line.Has("--layout")) target.options.layout = DefaultStripLayout(seconds);
  if (target.kind == StripTarget::Kind::Svg && seconds > 0) {
    // The length is judged against the options, so the layout has to be settled before this call.
    error = SvgTooLong(seconds, target.options);
    if (!error.empty()) return false;
  }
  return OutputPathUsable(target.path, error);
}

bool OutputPathUsable(const std::string& path, std::string& error) {
  if (path == "-") return true;
  std::error_code failure;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as strip.svg has an empty parent, meaning the current folder, and needs no
  // check. With an error_code a failed query gives false instead of throwing.
  if (!parent.empty() && !std::filesystem::is_directory(parent, failure)) {
    error = "the folder of '" + path + "' does not exist.";
    return false;
  }
  if (std::filesystem::is_directory(path, failure)) {
    error = "'" + path + "' is a folder, not a file.";
    return false;
  }
  return true;
}

namespace {

// A fetched strip's table goes out this many seconds of samples at a time.
constexpr double kCsvBlockSeconds = 10;

// Without a fetch function the table is made from strip.samples in one go; with one it goes out
// block by block, so that a long strip's text is not held whole. False stands for a failed fetch
// as well as a failed write; the caller tells them apart by WriteError.
bool WriteCsv(const Strip& strip, int precision, OutputFile& file) {
  std::string csv = LeadCsvHeader();
  if (!strip.fetch) {
    AppendLeadCsv(*strip.samples, precision, csv);
    return file.Write(csv);
  }
  LeadSamples block;
  const double end = strip.start + strip.seconds;
  // For a start of 5 s and a length of 25 s the blocks are 5 to 15, 15 to 25 and 25 to 30.
  for (double from = strip.start; from < end; from += kCsvBlockSeconds) {
    if (!strip.fetch(from, std::min(end, from + kCsvBlockSeconds), block)) return false;
    AppendLeadCsv(block, precision, csv);
    if (!file.Write(csv)) return false;
    csv.clear();
  }
  // Writes the header when the loop had no block to go through; otherwise csv is already empty.
  return file.Write(csv);
}

}  // namespace

bool WriteStripTarget(const StripTarget& target, Strip strip, std::string& error) {
  if (target.kind == StripTarget::Kind::None) return true;
  // strip is the caller's copy, so its options can be set here without changing the original.
  strip.options = target.options;
  OutputFile file;
  if (!file.Open(target.path, error)) return false;
  bool drawn = true;
  switch (target.kind) {
    case StripTarget::Kind::Csv:
      drawn = WriteCsv(strip, target.precision, file);
      if (!drawn) error = "the samples of the table could not be had.";
      break;
    case StripTarget::Kind::Svg: {
      std::string svg;
      // Nothing is written unless the whole drawing succeeded; a failed write gets its sentence
      // from WriteError below.
      drawn = RenderStripSvg(strip, svg, error) && file.Write(svg);
      break;
    }
    case StripTarget::Kind::Pdf:
      drawn = DrawStripPdf(
          strip, [&file](const char* data, size_t size) { return file.Write(data, size); }, error);
      break;
    case StripTarget::Kind::None:
      break;
  }
  // A failed write is what a drawing that stopped short says; nothing is put at the name.
  if (!drawn) {
    if (const std::string failed = file.WriteError(); !failed.empty()) error = failed;
    return false;
  }
  return file.Commit(error);
}

std::string NowText() {
  const time_t now = time(nullptr);
  struct tm local {};
  char text[32] = "";
  // text starts empty, so a time that cannot be converted gives an empty string.
  if (localtime_r(&now, &local) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
