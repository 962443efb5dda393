// A plan step's check: what it expects, and whether an answer passes it. Needs no TOML reader,
// so the results and reports that print checks build without one.
#include <strings.h>

#include <cmath>
#include <cstdio>

#include "CommandLine.h"
#include "PlanFile.h"

std::string PlanNumber(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string ExpectedText(const PlanCheck& check) {
  if (!check.numeric) return check.expectText;
  return check.tolerance > 0 ? PlanNumber(check.expect) + " \u00b1 " + PlanNumber(check.tolerance)
                             : PlanNumber(check.expect);
}

bool CheckPasses(const PlanCheck& check, const std::string& answer, std::string& evidence) {
  evidence = "'" + answer + "' (expected " + ExpectedText(check) + ")";
  if (!check.numeric) return strcasecmp(answer.c_str(), check.expectText.c_str()) == 0;
  double value = 0;
  if (!ReadNumber(answer, value)) {
    evidence += ", not a number";
    return false;
  }
  // The tolerance is inclusive; a hair of binary rounding (74.1 vs 75 ± 0.9) does not fail it.
  return std::fabs(value - check.expect) <= check.tolerance + 1e-9 * std::fabs(check.expect);
}
