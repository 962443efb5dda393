// The steps of a plan, checked before they play and judged after.
#include "PlanSteps.h"

#include <cstdio>

#include "SourceLoader.h"
#include "SourceTitle.h"
#include "TimeText.h"

namespace {

// Loads each step's source to settle its names and playing time, sets up one result per step from
// that, and later turns what was played and answered into evidence. CheckSources comes first and
// has to succeed, because PrepareStepResults pairs plan steps and sources by index. The evidence
// functions only append facts; the verdict is left to StepResult::Decide, which the caller runs
// once the facts are in.
std::string Seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.6g s", value);
  return text;
}

}  // namespace

bool CheckSources(const Plan& plan, std::vector<StepSource>& sources, std::string& error,
                  const StepSourceResolver& resolve) {
  for (size_t n = 0; n < plan.steps.size(); ++n) {
    const PlanStep& step = plan.steps[n];
    const std::string at = plan.path + ":" + std::to_string(step.line) + ": step " +
                           std::to_string(n + 1) + ": ";
    StepSource source;
    // The step's own text is the default; a resolver, when there is one, may replace it.
    source.loadable = step.source;
    if (resolve && !resolve(step.source, source.loadable, error)) {
      error = at + error;
      return false;
    }
    LoadedSource loaded;
    if (!LoadSource(source.loadable, loaded, error)) {
      error = at + error;
      return false;
    }
    source.name = SourceName(loaded);
    if (!step.noise.empty()) source.name += " + " + step.noise + " noise";
    source.comments = HeaderComments(loaded);
    source.rate = loaded.rate;
    source.recordSeconds = loaded.seconds;
    source.coverage = loaded.coverage;
    // Tested before the playing time is worked out, since a start past the end would leave a
    // negative remainder.
    if (const std::string past = StartPastEnd(loaded, step.start); !past.empty()) {
      error = at + "start " + FormatTime(step.start) + " is past the end of '" + step.source +
              "', which lasts " + FormatTime(loaded.seconds) + ".";
      return false;
    }
    // A time of 0 means the rest of the record: 60 s started at 10 s plays 50 s.
    source.seconds = step.seconds > 0 ? step.seconds : loaded.seconds - step.start;
    // The 1e-6 s absorbs rounding, so a step that ends exactly with its record is not refused. A
    // source whose length is 0 has no end to run past.
    if (loaded.seconds > 0 && step.start + source.seconds > loaded.seconds + 1e-6) {
      error = at + "it plays " + Seconds(source.seconds) + " from " + FormatTime(step.start) +
              ", longer than '" + step.source + "', which lasts " + FormatTime(loaded.seconds) +
              ".";
      return false;
    }
    // Reached only by a step that passed, so after a refusal sources holds just the steps before
    // it.
    sources.push_back(source);
  }
  return true;
}

void PrepareStepResults(const Plan& plan, const std::vector<StepSource>& sources,
                        RunResults& results) {
  for (size_t n = 0; n < plan.steps.size(); ++n) {
    StepResult step;
    // Points into the caller's plan without copying: that plan has to outlive the results, and its
    // steps must not be added to or moved meanwhile.
    step.step = &plan.steps[n];
    step.name = sources[n].name;
    step.comments = sources[n].comments;
    step.rate = sources[n].rate;
    step.recordSeconds = sources[n].recordSeconds;
    step.seconds = sources[n].seconds;
    step.coverage = sources[n].coverage;
    // Appends to what results already holds. The verdict is still the default, not run.
    results.steps.push_back(step);
  }
}

void AddPlayEvidence(StepResult& step, long long samples, long long planned,
                     const OutputClipping& clipping) {
  char text[96];
  snprintf(text, sizeof text, "%lld of %lld samples played", samples, planned);
  // More samples than planned pass too; only a shortfall fails.
  step.Add("length", samples >= planned, text);
  const std::string clipped = clipping.Sentence(true);
  step.Add("clipping", clipped.empty(), clipped.empty() ? "no sample left the output range"
                                                        : clipped);
}

void AddCheckEvidence(StepResult& step, const PlanCheck& check, const std::string& answer) {
  step.answer = answer;
  std::string evidence;
  // An empty answer fails without being compared, which leaves evidence empty; the line below then
  // writes "no answer" in its place.
  const bool pass = !answer.empty() && CheckPasses(check, answer, evidence);
  step.Add("check", pass, check.ask + ": " + (answer.empty() ? "no answer" : evidence));
}
