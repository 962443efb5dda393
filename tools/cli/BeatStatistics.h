// The statistics of a beat-by-beat comparison and their printed forms: the standard report, the
// condensed report, the two line-format tables (which `rheo sumstats` aggregates) and JSON.
#ifndef RHEO_CLI_BEAT_STATISTICS_H
#define RHEO_CLI_BEAT_STATISTICS_H

#include <string>

#include "BeatComparison.h"

// numerator / denominator; no value when the denominator is 0.
struct Ratio {
  long numerator = 0;
  long denominator = 0;
  bool Defined() const { return denominator > 0; }
  double Percent() const { return 100.0 * numerator / denominator; }
};

struct BeatStatistics {
  bool sveb = false;  // S kept apart; otherwise S beats count as N on both sides
  long counts[kClassCount][kClassCount] = {};
  Ratio qrsSensitivity, qrsPredictivity, vebSensitivity, vebPredictivity, vebFalsePositive,
      svebSensitivity, svebPredictivity;
  Ratio missedInShutdown[kClassQ + 1];  // by class N S V F, and [kClassQ] for all beats
  double rrErrorMs = 0;                 // RMS; negative when no interval was compared
  long shutdownSeconds = 0;
  long referenceBeats[kClassQ + 1] = {};  // by class, as counted in the line tables
};

BeatStatistics ComputeBeatStatistics(const BeatComparisonResult& result, bool sveb, double rate);

struct ReportNames {
  std::string record, reference, test;
};

std::string StandardReport(const BeatStatistics& statistics, const ReportNames& names);
std::string CondensedReport(const BeatStatistics& statistics, const ReportNames& names);
// The four line tables and their headings (the shutdown tables' take two lines).
enum class LineTable { Beats, BeatsSveb, Shutdown, ShutdownSveb };
const char* LineTableHeading(LineTable table);

// The first and second line-format tables (headings first when withHeadings).
std::string LineReport(const BeatStatistics& statistics, const std::string& record,
                       bool withHeadings);
std::string LineReportShutdown(const BeatStatistics& statistics, const std::string& record,
                               bool withHeadings);
std::string JsonReport(const BeatStatistics& statistics, const ReportNames& names);

#endif  // RHEO_CLI_BEAT_STATISTICS_H
