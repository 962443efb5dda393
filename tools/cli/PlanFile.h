// A test plan (TOML): what `rheo run` plays, in order, on one connection, and the checks the
// operator answers after each step; and the answers file of an unattended run. Reading checks
// the form only (keys, types, times); whether a source loads and lasts long enough is for the
// run's own check before anything plays. Every refusal names the file and the plan's line.
#ifndef RHEO_CLI_PLAN_FILE_H
#define RHEO_CLI_PLAN_FILE_H

#include <map>
#include <string>
#include <vector>

struct PlanCheck {
  std::string ask;          // the question, empty for a step without a check
  bool numeric = false;     // expect is a number (within tolerance), else a text such as "yes"
  double expect = 0, tolerance = 0;
  std::string expectText;
  bool Present() const { return !ask.empty(); }
};

struct PlanStep {
  int line = 0;             // of the step's [[step]] header in the plan
  std::string source;       // any SOURCE of rheo play, the noise already joined to it
  double start = 0;         // s, a whole second
  double seconds = 0;       // 0: to the end of the record
  std::string noise;        // as given, for the report
  PlanCheck check;
};

struct Plan {
  std::string path;
  std::string title, dut;
  std::string operatorName;  // "prompt": asked at the start
  std::vector<PlanStep> steps;
};

// Reads the plan in text (read from path, which names it in refusals). False with a sentence
// "PATH:LINE: ..." in error.
bool ReadPlan(const std::string& text, const std::string& path, Plan& plan, std::string& error);

// An answers file: [answers] keyed by the step's number from 1, and optionally the operator.
struct PlanAnswers {
  std::string operatorName;
  std::map<int, std::string> answers;  // as written: a number's text, or the text given
};
bool ReadPlanAnswers(const std::string& text, const std::string& path, const Plan& plan,
                     PlanAnswers& answers, std::string& error);

// Whether answer passes check; evidence is the line the report shows ("74 (expected 75 ± 2)").
// An answer that is not a number where a number is expected fails.
bool CheckPasses(const PlanCheck& check, const std::string& answer, std::string& evidence);

// "75 ± 2", "yes".
std::string ExpectedText(const PlanCheck& check);
// A number as plans print it: up to ten significant digits, no trailing zeros.
std::string PlanNumber(double value);

#endif  // RHEO_CLI_PLAN_FILE_H
