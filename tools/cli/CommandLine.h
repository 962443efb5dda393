// The arguments of one `rheo` command: split into positional arguments, valued options and flags
// by the command's own option table, and read back as checked numbers. Every refusal is one
// sentence naming the option and the value, so each command reports it the same way.
#ifndef RHEO_CLI_COMMAND_LINE_H
#define RHEO_CLI_COMMAND_LINE_H

#include <map>
#include <set>
#include <string>
#include <vector>

struct OptionRule {
  const char* name;  // "--port"
  bool takesValue;   // --port N, as opposed to a flag such as --loop
};

struct CommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // the last value given for each valued option
  std::set<std::string> flags;
  bool help = false;

  bool Has(const char* option) const { return values.count(option) != 0 || flags.count(option) != 0; }
};

// argv[0] is the command's name and is skipped. "--help" or "-h" anywhere sets help and ends the
// split. False with a sentence in error for an unknown option (listing the table's options) or a
// missing value.
bool SplitCommandLine(int argc, char** argv, const std::vector<OptionRule>& rules,
                      CommandLine& line, std::string& error);

// The option's value as a whole number within low..high; value is left alone when the option was
// not given. False with a sentence in error for anything else.
bool GetWholeNumber(const CommandLine& line, const char* option, long low, long high, long& value,
                    std::string& error);
// The same for a finite number within low..high.
bool GetNumber(const CommandLine& line, const char* option, double low, double high, double& value,
               std::string& error);

// The option's value as a time (SS, SS.sss, MM:SS or HH:MM:SS.sss) within low..high seconds.
bool GetTime(const CommandLine& line, const char* option, double low, double high, double& value,
             std::string& error);

// Reads text as a whole number or a finite number; false for anything else (empty text too).
bool ReadWholeNumber(const std::string& text, long& value);
bool ReadNumber(const std::string& text, double& value);

// Prints "rheo COMMAND: sentence" on standard error and returns status.
int Fail(const char* command, const std::string& sentence, int status = 1);
// "rheo COMMAND: sentence" on standard error, for what the user must know though nothing failed.
void Note(const char* command, const std::string& sentence);

// Exit statuses: 1 for a failure while working, 2 for a command line that cannot be used.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

#endif  // RHEO_CLI_COMMAND_LINE_H
