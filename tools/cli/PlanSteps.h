// What `rheo run` and the panel's "Run plan" do alike with a plan's steps: load each source and
// check its times before anything plays, and turn what a step played and the operator's answer
// into evidence. The playing itself is each host's own (a terminal, or the panel's server).
#ifndef RHEO_CLI_PLAN_STEPS_H
#define RHEO_CLI_PLAN_STEPS_H

#include <functional>
#include <string>
#include <vector>

#include "LeadCoverage.h"
#include "OutputRange.h"
#include "PlanFile.h"
#include "PlanResults.h"

// A step's source as loaded for the check: what the report names it and how long it plays.
struct StepSource {
  std::string loadable;  // the SOURCE text the step loads (the step's own, or as resolved)
  std::string name, comments;
  int rate = 0;
  double recordSeconds = 0;
  double seconds = 0;
  LeadCoverage coverage = LeadCoverage::All();
};

// Maps a step's SOURCE text to the one to load (the panel's records folder); false with a
// sentence. Empty: the text is loaded as it stands.
using StepSourceResolver =
    std::function<bool(const std::string& text, std::string& loadable, std::string& error)>;

// Loads every step's source and checks its times against it; false with "PLAN:LINE: step N: ...".
// Each load replaces the library's waveform (and so stops any output).
bool CheckSources(const Plan& plan, std::vector<StepSource>& sources, std::string& error,
                  const StepSourceResolver& resolve = nullptr);

// The results of a run about to start: one not-run step result per step, from its source.
void PrepareStepResults(const Plan& plan, const std::vector<StepSource>& sources,
                        RunResults& results);

// The evidence of what a step played: its length (samples reported against planned) and the
// samples that left the output range.
void AddPlayEvidence(StepResult& step, long long samples, long long planned,
                     const OutputClipping& clipping);

// The operator's answer to the step's check (empty: none was given).
void AddCheckEvidence(StepResult& step, const PlanCheck& check, const std::string& answer);

#endif  // RHEO_CLI_PLAN_STEPS_H
