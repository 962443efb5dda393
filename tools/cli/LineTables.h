// Aggregate statistics over the line tables of beat-by-beat comparisons (`rheo bxb --format
// line`, the field's bxb -l/-L): the sums of the counts, the gross statistics computed from the
// sums and the average of each record's statistic, laid out as the field's sumstats prints them.
#ifndef RHEO_CLI_LINE_TABLES_H
#define RHEO_CLI_LINE_TABLES_H

#include <string>

// The aggregate of one table file's text: the text itself, then the sums, gross and average
// statistics and the record count. False with a sentence in error when text is not one of the
// four line tables (beats or shutdown, with or without SVEB columns) or a row does not parse.
bool AggregateLineTable(const std::string& text, std::string& report, std::string& error);

#endif  // RHEO_CLI_LINE_TABLES_H
