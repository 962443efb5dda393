// Splitting and checking the arguments of one `rheo` command.
#include "CommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "TimeText.h"

namespace {

// "10000000", not "1e+07": limits are read by people.
std::string FormatNumber(double value) {
  // With ten significant digits, 1e9 prints as 1000000000; from 1e10 on the exponent form returns.
  char text[32];
  snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Every option of the table, so that a mistyped one is answered with the right one (and the
// documentation check reads from here what each command takes).
std::string OptionList(const std::vector<OptionRule>& rules) {
  if (rules.empty()) return "the command takes no options";
  if (rules.size() == 1) return std::string("its only option is ") + rules[0].name;
  std::string list = "the options are ";
  for (size_t i = 0; i < rules.size(); ++i) {
    // Three options read "--a, --b and --c": a comma before the middle ones and "and" before the
    // last.
    if (i > 0) list += i + 1 == rules.size() ? " and " : ", ";
    list += rules[i].name;
  }
  return list;
}

}  // namespace

// Starts from an empty CommandLine, so nothing survives from an earlier call. After a refusal,
// line holds what was read up to that point.
bool SplitCommandLine(int argc, char** argv, const std::vector<OptionRule>& rules,
                      CommandLine& line, std::string& error) {
  line = CommandLine{};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      // Arguments after the help option are not examined, so callers should test help before they
      // require anything else.
      return true;
    }
    // A lone "-" or a negative number is a positional argument, not an option.
    if (argument.size() < 2 || argument[0] != '-' ||
        (argument[1] != '-' && (std::isdigit(static_cast<unsigned char>(argument[1])) ||
                                argument[1] == '.'))) {
      line.positional.push_back(argument);
      continue;
    }
    // The whole argument must equal a name in the table. Abbreviations and the "--out=FILE" form
    // are therefore refused as unknown options.
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : rules)
      if (argument == candidate.name) rule = &candidate;
    if (rule == nullptr) {
      error = "unknown option '" + argument + "'; " + OptionList(rules) + ".";
      return false;
    }
    if (!rule->takesValue) {
      line.flags.insert(argument);
      continue;
    }
    if (i + 1 >= argc) {
      error = "option '" + argument + "' needs a value.";
      return false;
    }
    // The next argument is taken as it stands, even with a leading dash, which lets "--out -"
    // through. Giving an option twice keeps the later value.
    line.values[argument] = argv[++i];
  }
  return true;
}

// value is written only on success, so a caller's default survives a refusal.
bool ReadNumber(const std::string& text, double& value) {
  // strtod would skip leading spaces by itself, so " 5" has to be refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(text.c_str(), &end);
  // errno reports a number out of range and *end any trailing text, as in "5s". Text without a
  // number leaves end at its first character and fails the same way. strtod also reads "inf" and
  // "nan", which isfinite turns away.
  if (errno != 0 || *end != '\0' || !std::isfinite(number)) return false;
  value = number;
  return true;
}

bool ReadWholeNumber(const std::string& text, long& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed, so "010" is ten and "0x10" stops at the x and is refused.
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = number;
  return true;
}

bool GetWholeNumber(const CommandLine& line, const char* option, long low, long high, long& value,
                    std::string& error) {
  const auto found = line.values.find(option);
  // An absent option counts as success. Callers put their default in value beforehand and need no
  // separate test.
  if (found == line.values.end()) return true;
  long number = 0;
  if (!ReadWholeNumber(found->second, number) || number < low || number > high) {
    error = std::string(option) + " expects a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not '" + found->second + "'.";
    return false;
  }
  value = number;
  return true;
}

bool GetNumber(const CommandLine& line, const char* option, double low, double high, double& value,
               std::string& error) {
  const auto found = line.values.find(option);
  if (found == line.values.end()) return true;
  double number = 0;
  // ReadNumber has already refused NaN, which would otherwise slip past both range comparisons.
  // The limits themselves are allowed.
  if (!ReadNumber(found->second, number) || number < low || number > high) {
    error = std::string(option) + " expects a number from " + FormatNumber(low) + " to " +
            FormatNumber(high) + ", not '" + found->second + "'.";
    return false;
  }
  value = number;
  return true;
}

bool GetTime(const CommandLine& line, const char* option, double low, double high, double& value,
             std::string& error) {
  const auto found = line.values.find(option);
  if (found == line.values.end()) return true;
  double seconds = 0;
  // The limits are in seconds whichever notation was typed: "5:00" is checked as 300.
  if (!ReadTime(found->second, seconds) || seconds < low || seconds > high) {
    error = std::string(option) + " expects a time from " + FormatNumber(low) + " to " +
            FormatNumber(high) + " s as SS, SS.sss, MM:SS or HH:MM:SS.sss, not '" +
            found->second + "'.";
    return false;
  }
  value = seconds;
  return true;
}

// Returning the status lets a command report and leave in one statement, "return Fail(...)".
int Fail(const char* command, const std::string& sentence, int status) {
  Note(command, sentence);
  return status;
}

void Note(const char* command, const std::string& sentence) {
  fprintf(stderr, "rheo %s: %s\n", command, sentence.c_str());
}
