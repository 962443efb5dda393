// What `rheo run` found, step by step: the facts the report, the JUnit file and the JSON carry
// (the same facts in each), and the verdict that follows from them.
#ifndef RHEO_CLI_PLAN_RESULTS_H
#define RHEO_CLI_PLAN_RESULTS_H

#include <string>
#include <vector>

#include "LeadCoverage.h"
#include "LeadSamples.h"
#include "PlanFile.h"

enum class Verdict { Pass, Fail, NotRun };
const char* VerdictName(Verdict verdict);  // "pass", "fail", "not run"

// One line of evidence: what was measured and whether it passes. A fact that could not be
// measured (underruns of a device that does not report them) is shown, and passes.
struct Evidence {
  std::string name;  // "length", "underruns", "clipping", "check", "codes", "run"
  bool pass = true;
  std::string text;  // "10000 of 10000 samples played"
};

struct StepResult {
  const PlanStep* step = nullptr;
  Verdict verdict = Verdict::NotRun;
  std::vector<Evidence> evidence;
  // The source as the report names it: record name, header comments, rate and length.
  std::string name, comments;
  int rate = 0;
  double recordSeconds = 0;
  double seconds = 0;            // planned playing time
  double playedSeconds = 0;      // by the library's count of samples played
  long long plannedSamples = 0;
  // s from the end of the step before to this step's start: on this host, from the return of the
  // stop of the step before to this step's start command; on the simulator, from the last slot
  // it played of the step before to the first of this one. -1 when not measured.
  double gapBefore = -1, deviceGapBefore = -1;
  bool started = false;          // the device was told to play it
  std::string answer;            // the operator's, empty when none
  LeadSamples strip;             // the first page of what was played, for the report
  LeadCoverage coverage = LeadCoverage::All();

  void Add(const std::string& name, bool pass, const std::string& text);
  // Pass when every piece of evidence passes; a step with none did not run.
  void Decide();
};

struct RunResults {
  Plan plan;
  std::string planSha256;
  std::string startedAt;
  std::string operatorName;
  std::string rheoVersion;         // "1.0.5"
  std::string libraryVersion;      // "1.0.5.4", as the library reports it
  std::string node, serial, model;
  int dacBits = 0;
  bool calibrationFound = false;
  std::string end;                 // "completed", "interrupted", "device lost: ..."
  double largestGap = -1;          // s, -1 with fewer than two steps played
  double largestDeviceGap = -1;    // s on the simulator's clock, -1 when not measured
  std::vector<StepResult> steps;

  bool AllPassed() const;
};

// The JUnit XML: one testsuite, a testcase per step, its evidence and check as properties, a
// failure with the failing evidence, skipped for a step not run.
std::string RenderJunit(const RunResults& results);
// The same facts as one JSON object.
std::string RenderResultsJson(const RunResults& results);

// The PDF report: a cover, the summary table, a page per step with its strip and its evidence,
// a footer on every page. False with a sentence.
bool RenderReportPdf(const RunResults& results, std::string& pdf, std::string& error);

#endif  // RHEO_CLI_PLAN_RESULTS_H
