// Reading test plans and answers files with toml++.
#include "PlanFile.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <strings.h>

#include <toml++/toml.h>

#include "CommandLine.h"
#include "Source.h"
#include "TimeText.h"

namespace {

// The longest step: a day, as a record of a day's length is the longest the library plays.
constexpr double kLongestStepSeconds = 86400;

std::string At(const std::string& path, const toml::source_region& where) {
  return path + ":" + std::to_string(where.begin.line) + ": ";
}


// Keys of table not in known, refused naming the first one's line.
bool OnlyKnownKeys(const toml::table& table, const std::set<std::string>& known, const char* what,
                   const std::string& path, std::string& error) {
  // A toml++ table iterates in key order, not file order, so of two unknown keys the one that
  // sorts earlier is reported, even if it stands lower in the file.
  for (auto&& [key, value] : table) {
    if (known.count(std::string(key.str())) != 0) continue;
    std::string list;
    for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
    error = At(path, key.source()) + "unknown key '" + std::string(key.str()) + "' in " + what +
            "; the keys are " + list + ".";
    return false;
  }
  return true;
}

// A missing key is not an error here: value keeps what it held and the result is true. Callers
// that require the key test the text for emptiness afterwards, so title = "" is refused just like
// an absent title.
bool ReadText(const toml::table& table, const char* key, const char* what, const std::string& path,
              std::string& value, std::string& error) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  if (!node->is_string()) {
    error = At(path, node->source()) + "'" + key + "' of " + what + " must be a text in quotes.";
    return false;
  }
  value = node->value<std::string>().value_or("");
  return true;
}

// A time given as seconds (10, 2.5) or as text ("00:05:00", "1:30").
bool ReadTimeKey(const toml::table& table, const char* key, const std::string& path, double& value,
                 std::string& error) {
  // As in ReadText, an absent key leaves value alone and succeeds. ReadStep therefore looks the
  // key up again where it matters whether the time was given.
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const std::string at = At(path, node->source());
  if (node->is_integer() || node->is_floating_point()) {
    value = node->value<double>().value_or(NAN);
    // TOML floats may be nan or inf. A comparison with 0 does not catch nan, hence the separate
    // finiteness test.
    if (!std::isfinite(value) || value < 0) {
      error = at + "'" + key + "' must be a time of 0 s or more, not " + PlanNumber(value) + ".";
      return false;
    }
  } else if (node->is_string()) {
    const std::string text = node->value<std::string>().value_or("");
    if (!ReadTime(text, value)) {
      error = at + "'" + key + "' = \"" + text + "\" is not a time (SS, MM:SS or HH:MM:SS).";
      return false;
    }
  } else {
    error = at + "'" + key + "' must be seconds or a time such as \"00:05:00\".";
    return false;
  }
  return true;
}

// Fills check from an inline table. The type of 'expect' decides how CheckPasses compares later: a
// number sets numeric and is compared within the tolerance, while a text or boolean goes to
// expectText and is compared as a word, ignoring case.
bool ReadCheck(const toml::node& node, const std::string& path, PlanCheck& check,
               std::string& error) {
  const std::string at = At(path, node.source());
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    error = at + "'check' must be a table such as { ask = \"...\", expect = 75, tolerance = 2 }.";
    return false;
  }
  if (!OnlyKnownKeys(*table, {"ask", "expect", "tolerance"}, "a check", path, error) ||
      !ReadText(*table, "ask", "a check", path, check.ask, error))
    return false;
  if (check.ask.empty()) {
    error = at + "a check needs 'ask', the question put to the operator.";
    return false;
  }
  const toml::node* expect = table->get("expect");
  if (expect == nullptr) {
    error = at + "a check needs 'expect', the answer that passes.";
    return false;
  }
  if (expect->is_integer() || expect->is_floating_point()) {
    check.numeric = true;
    check.expect = expect->value<double>().value_or(NAN);
  } else if (expect->is_string()) {
    check.expectText = expect->value<std::string>().value_or("");
  } else if (expect->is_boolean()) {
    // A boolean becomes the word that ReadPlanAnswers also writes for one, so expect = true is met
    // by the answer true as well as by "yes".
    check.expectText = expect->value<bool>().value_or(false) ? "yes" : "no";
  } else {
    error = At(path, expect->source()) + "'expect' must be a number or a text such as \"yes\".";
    return false;
  }
  // Read after 'expect' because it is valid only once numeric is set. The fallback of -1 makes a
  // value without a number fail the range test; writing that test as !(x >= 0) refuses nan too,
  // and isfinite refuses inf, which would let every finite answer pass.
  if (const toml::node* tolerance = table->get("tolerance"); tolerance != nullptr) {
    check.tolerance = tolerance->value<double>().value_or(-1);
    if (!check.numeric || !(tolerance->is_integer() || tolerance->is_floating_point()) ||
        !(check.tolerance >= 0) || !std::isfinite(check.tolerance)) {
      error = At(path, tolerance->source()) +
              "'tolerance' is a number of 0 or more, for a check that expects a number.";
      return false;
    }
  }
  return true;
}

// Reads one [[step]] and validates it against its source. The order matters: the texts and times
// are read first, then the source is parsed, because the rules for noise, start and seconds depend
// on its kind. The first failure ends the reading with its sentence in error.
bool ReadStep(const toml::table& table, const std::string& path, int number, PlanStep& step,
              std::string& error) {
  step.line = static_cast<int>(table.source().begin.line);
  // The step's own line, for complaints about keys that are absent and so have no line to name.
  const std::string at = path + ":" + std::to_string(step.line) + ": ";
  const std::string what = "step " + std::to_string(number);
  if (!OnlyKnownKeys(table, {"source", "start", "seconds", "noise", "snr", "check"},
                     what.c_str(), path, error) ||
      !ReadText(table, "source", what.c_str(), path, step.source, error) ||
      !ReadText(table, "noise", what.c_str(), path, step.noise, error) ||
      !ReadTimeKey(table, "start", path, step.start, error) ||
      !ReadTimeKey(table, "seconds", path, step.seconds, error))
    return false;
  if (step.source.empty()) {
    error = at + what + " has no 'source' (any SOURCE of rheo play, e.g. \"cal:1:1\").";
    return false;
  }
  // 'snr' is among the known keys above only so that it reaches this message, which names the
  // command to use instead of calling the key unknown.
  if (const toml::node* snr = table.get("snr"); snr != nullptr) {
    error = At(path, snr->source()) + "'snr' (a noise stress test of a record) is not mixed by a "
            "plan; mix the record with 'rheo nst' and play what it writes.";
    return false;
  }
  Source source;
  // ParseSource leaves a reason without a place, so the line is put in front of it. The lookup
  // cannot return null here, since a non-empty source text came from that key.
  if (!ParseSource(step.source, source, error)) {
    error = At(path, table.get("source")->source()) + error;
    return false;
  }
  if (!step.noise.empty()) {
    if (source.kind != Source::Kind::Builtin || !source.noise.empty()) {
      error = At(path, table.get("noise")->source()) + "'noise' is mixed into a builtin: record "
              "without a noise of its own, not into '" + step.source + "'.";
      return false;
    }
    // Joined only after the source was parsed alone, since the test above must see whether the
    // source brought a noise of its own. From here on step.source is the combined text,
    // SOURCE+NOISE, and later messages quote it so.
    step.source += "+" + step.noise;
  }
  if (const toml::node* start = table.get("start"); start != nullptr) {
    // A start of "1:30" is 90 s and passes; 2.5 is a valid time to ReadTimeKey but is refused
    // here.
    if (step.start != std::floor(step.start)) {
      error = At(path, start->source()) + "'start' " + PlanNumber(step.start) +
              " s is not a whole second; the device starts playing only at whole seconds.";
      return false;
    }
    // An explicit start of 0 is accepted for a generated source, as it asks for nothing special.
    if (!source.IsRecord() && step.start != 0) {
      error = At(path, start->source()) + "'start' needs a record; '" + step.source +
              "' is generated and has no time to start from.";
      return false;
    }
  }
  // Optional for a record, which has an end, but required for a generated source. ReadTimeKey lets
  // 0 through, so it is refused here; exactly 86400 is still allowed.
  if (const toml::node* seconds = table.get("seconds"); seconds != nullptr) {
    if (step.seconds <= 0 || step.seconds > kLongestStepSeconds) {
      error = At(path, seconds->source()) + "'seconds' must be more than 0 and at most " +
              PlanNumber(kLongestStepSeconds) + ", not " + PlanNumber(step.seconds) + ".";
      return false;
    }
  } else if (!source.IsRecord()) {
    error = at + what + " plays '" + step.source + "', which never ends; give 'seconds'.";
    return false;
  }
  if (const toml::node* check = table.get("check"); check != nullptr)
    return ReadCheck(*check, path, step.check, error);
  return true;
}

// Turns the exception toml++ throws on a syntax error into the false-and-sentence convention of
// the other readers. On failure table is left as it was.
bool Parse(const std::string& text, const std::string& path, toml::table& table,
           std::string& error) {
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& failure) {
    error = At(path, failure.source()) + std::string(failure.description()) + ".";
    return false;
  }
  return true;
}

}  // namespace

// Clears plan first, so nothing of an earlier reading remains. After a failure plan may hold the
// title and the steps before the bad one, so it is meaningful only when the result is true.
bool ReadPlan(const std::string& text, const std::string& path, Plan& plan, std::string& error) {
  plan = Plan{};
  plan.path = path;
  toml::table table;
  if (!Parse(text, path, table, error) ||
      !OnlyKnownKeys(table, {"title", "dut", "operator", "step"}, "the plan", path, error) ||
      !ReadText(table, "title", "the plan", path, plan.title, error) ||
      !ReadText(table, "dut", "the plan", path, plan.dut, error) ||
      !ReadText(table, "operator", "the plan", path, plan.operatorName, error))
    return false;
  if (plan.title.empty()) {
    error = path + ":1: the plan needs a 'title', printed on its report.";
    return false;
  }
  const toml::node* steps = table.get("step");
  const toml::array* array = steps != nullptr ? steps->as_array() : nullptr;
  // This also guarantees that the elements are tables, which the loop below relies on when it
  // dereferences as_table() without a test.
  if (steps != nullptr && (array == nullptr || !array->is_array_of_tables())) {
    error = At(path, steps->source()) + "'step' must be a list of [[step]] tables.";
    return false;
  }
  if (array == nullptr || array->empty()) {
    error = path + ":1: the plan has no [[step]].";
    return false;
  }
  // Steps are numbered from 1 in messages, and an answers file uses the same numbers as its keys.
  for (size_t n = 0; n < array->size(); ++n) {
    PlanStep step;
    if (!ReadStep(*array->get(n)->as_table(), path, static_cast<int>(n + 1), step, error))
      return false;
    plan.steps.push_back(step);
  }
  return true;
}

// Needs a plan that ReadPlan has accepted, because the keys are checked against its steps. A file
// without 'answers' is valid, and steps with a check but no answer are not reported here.
bool ReadPlanAnswers(const std::string& text, const std::string& path, const Plan& plan,
                     PlanAnswers& answers, std::string& error) {
  answers = PlanAnswers{};
  toml::table table;
  if (!Parse(text, path, table, error) ||
      !OnlyKnownKeys(table, {"answers", "operator"}, "an answers file", path, error) ||
      !ReadText(table, "operator", "an answers file", path, answers.operatorName, error))
    return false;
  const toml::node* node = table.get("answers");
  if (node == nullptr) return true;
  const toml::table* list = node->as_table();
  if (list == nullptr) {
    error = At(path, node->source()) + "'answers' must be a table keyed by step number.";
    return false;
  }
  for (auto&& [key, value] : *list) {
    const std::string at = At(path, key.source());
    long number = 0;
    // TOML keys are text, so the number has to be parsed. The range test must come before the
    // index below: with 3 steps, "3" reads steps[2], while "0" and "4" are refused.
    if (!ReadWholeNumber(std::string(key.str()), number) || number < 1 ||
        number > static_cast<long>(plan.steps.size())) {
      error = at + "'" + std::string(key.str()) + "' is not a step of the plan (1 to " +
              std::to_string(plan.steps.size()) + ").";
      return false;
    }
    if (!plan.steps[number - 1].check.Present()) {
      error = at + "step " + std::to_string(number) + " of the plan has no check to answer.";
      return false;
    }
    if (value.is_string()) {
      answers.answers[static_cast<int>(number)] = value.value<std::string>().value_or("");
    } else if (value.is_integer() || value.is_floating_point()) {
      // Answers are kept as text whatever their TOML type, and CheckPasses turns them back into
      // numbers where needed. PlanNumber writes 75.0 as "75" and keeps ten significant digits.
      answers.answers[static_cast<int>(number)] = PlanNumber(value.value<double>().value_or(0));
    } else if (value.is_boolean()) {
      answers.answers[static_cast<int>(number)] = value.value<bool>().value_or(false) ? "yes" : "no";
    } else {
      error = at + "the answer must be a number or a text.";
      return false;
    }
  }
  return true;
}

