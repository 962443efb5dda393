// The output options that preview, play and strip share: one of --svg, --pdf and --csv (FILE or
// "-" for standard output), the layout, speed and gain of a strip and the decimals of a table,
// and writing the chosen file.
#ifndef RHEO_CLI_STRIP_OUTPUT_H
#define RHEO_CLI_STRIP_OUTPUT_H

#include <string>
#include <vector>

#include "CommandLine.h"
#include "LeadStrip.h"

struct StripTarget {
  enum class Kind { None, Svg, Pdf, Csv } kind = Kind::None;
  std::string path;
  StripOptions options;
  int precision = 3;  // decimals of a CSV's millivolts
};

// The options' rules, for SplitCommandLine; csv: whether --csv and --precision are offered.
std::vector<OptionRule> StripOutputRules(bool csv);

// Reads the target from line (kind None when none was given). seconds is the strip's length,
// which sets the default layout: 3x4 for 10 s, 12x1 for anything else; csv: whether --csv is
// offered. False with a sentence.
bool GetStripTarget(const CommandLine& line, double seconds, bool csv, StripTarget& target,
                    std::string& error);

// Once the strip's length is known after the source was loaded (seconds; 0 when it is not, as
// for a generated waveform without --seconds): the default layout for that length when no
// --layout was given, an SVG longer than its page refused, and the file's folder checked, so
// that a command refuses before it plays rather than after. False with a sentence.
bool SettleStripTarget(const CommandLine& line, double seconds, StripTarget& target,
                       std::string& error);

// A file can be written at path: its folder exists and it is not a folder itself ("-", standard
// output, always can). False with a sentence naming the path.
bool OutputPathUsable(const std::string& path, std::string& error);

// Writes samples as the target says: strip fills in samples and options. False with a sentence.
bool WriteStripTarget(const StripTarget& target, Strip strip, std::string& error);

// "2024-05-01 14:03:22": now, local time.
std::string NowText();

#endif  // RHEO_CLI_STRIP_OUTPUT_H
