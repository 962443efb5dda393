// `rheo sumstats`: the aggregate statistics of beat-by-beat line tables.
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "LineTables.h"
#include "SourceFile.h"
#include "TextFile.h"

namespace {

// Reads each named line table, has AggregateLineTable make its report and prints the reports
// together, in the order of the arguments. The first file that cannot be read or aggregated ends
// the command, so no report is printed unless all of them could be made.
constexpr const char* kCommand = "sumstats";
constexpr long kLargestTable = 64 << 20;  // bytes; a table has a line per record

void PrintHelp() {
  printf("usage: rheo sumstats LINEFILE...\n"
         "Prints each line table written by 'rheo bxb --format line --out FILE' (or the field's\n"
         "bxb -l/-L) followed by its aggregate statistics: the sums of the counts, the gross\n"
         "statistics computed from the sums and the average of the records' statistics.\n");
}

}  // namespace

int RunSumstats(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {}, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (line.positional.empty())
    return Fail(kCommand, "give one or more LINEFILEs (see 'rheo sumstats --help').", kExitUsage);
  std::string reports;
  for (const std::string& path : line.positional) {
    std::string text, report;
    // The file check comes first because it can say more exactly what is wrong, such as a
    // directory given for a file.
    if (!CheckReadableFile(path, error) || !ReadTextFile(path, kLargestTable, text, error))
      return Fail(kCommand, error);
    // AggregateLineTable gets only the text, so the path is added to its sentence here.
    if (!AggregateLineTable(text, report, error)) return Fail(kCommand, "'" + path + "': " + error);
    reports += report;
  }
  fputs(reports.c_str(), stdout);
  return 0;
}
