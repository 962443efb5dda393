// Verdicts and the machine-readable results of a plan's run.
#include "PlanResults.h"

#include <cstdio>

#include "JsonText.h"
#include "SvgCanvas.h"

// Turns the evidence gathered for each step into a verdict and writes the finished run out as
// JUnit XML and as JSON. Facts are appended with Add as they become known, and Decide has to
// follow the last of them, because the verdict is stored and does not change by itself when
// evidence is added. Both renderers only read: they take the stored verdicts as they are and reach
// the plan's own data through each result's step pointer, which must be set and still valid by
// then. A fact or field wanted in both outputs has to be added to each renderer.
const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::NotRun: return "not run";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point at a
  // Verdict added without a name. Only a value outside the enum gets here.
  return "";
}

void StepResult::Add(const std::string& what, bool pass, const std::string& text) {
  evidence.push_back({what, pass, text});
}

// Works the verdict out from the whole list each time, so it can be called again after more
// evidence was added. One failing fact among several passing ones makes the step fail.
void StepResult::Decide() {
  // Without this case a step that never played would pass, since the loop below would find no
  // failing fact.
  if (evidence.empty()) {
    verdict = Verdict::NotRun;
    return;
  }
  verdict = Verdict::Pass;
  for (const Evidence& fact : evidence)
    if (!fact.pass) verdict = Verdict::Fail;
}

// A step that was not run counts against the run just as a failed one does, so an interrupted plan
// does not pass.
bool RunResults::AllPassed() const {
  for (const StepResult& step : steps)
    if (step.verdict != Verdict::Pass) return false;
  // A run without steps has shown nothing and does not pass either.
  return !steps.empty();
}

namespace {

// Always three decimals and no unit, as the time attributes need: 12.5 becomes "12.500".
std::string Seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// "2024-05-01T14:03:22", the form report viewers read, from "2024-05-01 14:03:22".
std::string IsoTime(std::string text) {
  // Index 10 is the place right after the ten characters of "2024-05-01". Text that is shorter, or
  // has something else there, is returned unchanged.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  return text;
}

// XML 1.0 has no character for the control codes a TOML text may hold ("\u0001"): each is
// written as U+FFFD, so that the file stays one a report viewer reads.
std::string Attribute(const char* name, const std::string& value) {
  std::string text;
  for (const char c : value) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
    // compare below 0x20; the cast keeps "é" (0xC3 0xA9) from being taken for two control codes.
    const auto byte = static_cast<unsigned char>(c);
    // Tab, line feed and carriage return are the control codes XML 1.0 does allow, so they stay.
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') text += "\xEF\xBF\xBD";
    else text += c;
  }
  // The leading space lets calls be chained directly after a tag's name. Escaping happens here, so
  // callers pass raw text; escaping it beforehand would show "&amp;amp;" for "&".
  return std::string(" ") + name + "=\"" + EscapeXml(text) + "\"";
}

std::string Property(const std::string& name, const std::string& value) {
  return "      <property" + Attribute("name", name) + Attribute("value", value) + "/>\n";
}

}  // namespace

std::string RenderJunit(const RunResults& results) {
  // The totals are attributes of the testsuite's opening tag, so they have to be known before the
  // first testcase is written.
  int failures = 0, skipped = 0;
  double total = 0;
  for (const StepResult& step : results.steps) {
    // The comparison adds 1 or 0.
    failures += step.verdict == Verdict::Fail;
    skipped += step.verdict == Verdict::NotRun;
    total += step.playedSeconds;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite" + Attribute("name", results.plan.title) +
         Attribute("tests", std::to_string(results.steps.size())) +
         Attribute("failures", std::to_string(failures)) + Attribute("errors", "0") +
         Attribute("skipped", std::to_string(skipped)) + Attribute("time", Seconds(total)) +
         Attribute("timestamp", IsoTime(results.startedAt)) + ">\n";
  xml += "    <properties>\n";
  // The first pair spells out its type because the list's element type is deduced from it; the
  // bare braces after it are converted to that type.
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"plan", results.plan.path},
        {"plan_sha256", results.planSha256}, {"dut", results.plan.dut},
        {"operator", results.operatorName}, {"rheo_version", results.rheoVersion},
        {"library_version", results.libraryVersion},
        {"serial_number", results.serial}, {"model", results.model},
        {"dac_bits", std::to_string(results.dacBits)},
        {"calibration_file", results.calibrationFound ? "found" : "not found"},
        {"end", results.end}})
    xml += "  " + Property(name, value);
  xml += "    </properties>\n";
  for (size_t n = 0; n < results.steps.size(); ++n) {
    const StepResult& step = results.steps[n];
    // Steps are numbered from 1, as in the answers file: index 0 is written as "step 1: ...".
    xml += "    <testcase" + Attribute("classname", results.plan.title) +
           Attribute("name", "step " + std::to_string(n + 1) + ": " + step.step->source) +
           Attribute("time", Seconds(step.playedSeconds)) + ">\n";
    xml += "      <properties>\n";
    xml += "  " + Property("verdict", VerdictName(step.verdict));
    for (const Evidence& fact : step.evidence)
      xml += "  " + Property(fact.name, std::string(fact.pass ? "pass: " : "fail: ") + fact.text);
    if (step.step->check.Present()) {
      xml += "  " + Property("check.ask", step.step->check.ask);
      xml += "  " + Property("check.expect", ExpectedText(step.step->check));
      xml += "  " + Property("check.answer", step.answer);
    }
    xml += "      </properties>\n";
    // The message joins only the failing facts, as in "length: 9000 of 10000 samples played;
    // check: ...". Passing facts are found in the properties above.
    if (step.verdict == Verdict::Fail) {
      std::string why;
      for (const Evidence& fact : step.evidence)
        if (!fact.pass) why += (why.empty() ? "" : "; ") + fact.name + ": " + fact.text;
      xml += "      <failure" + Attribute("message", why) + Attribute("type", "verdict") + "/>\n";
    } else if (step.verdict == Verdict::NotRun) {
      // The run's end, such as "interrupted", serves as the reason for every step that was not
      // run.
      xml += "      <skipped" + Attribute("message", "not run: " + results.end) + "/>\n";
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string RenderResultsJson(const RunResults& results) {
  JsonText json;
  json.BeginObject()
      .String("title", results.plan.title)
      .String("plan", results.plan.path)
      .String("plan_sha256", results.planSha256)
      .String("dut", results.plan.dut)
      .String("operator", results.operatorName)
      .String("started", results.startedAt)
      .String("rheo_version", results.rheoVersion)
      .String("library_version", results.libraryVersion)
      .String("node", results.node)
      .String("serial_number", results.serial)
      .String("model", results.model)
      .Integer("dac_bits", results.dacBits)
      .Bool("calibration_file", results.calibrationFound)
      .String("end", results.end);
  // A negative value means not measured and is written as null, so a reader cannot take -1 for a
  // time. A gap of 0 is a measurement and stays a number.
  auto seconds = [&](const char* key, double value) {
    if (value >= 0) json.Number(key, value);
    else json.Null(key);
  };
  seconds("largest_gap_seconds", results.largestGap);
  seconds("largest_simulator_gap_seconds", results.largestDeviceGap);
  json.Bool("passed", results.AllPassed());
  json.BeginArray("steps");
  for (size_t n = 0; n < results.steps.size(); ++n) {
    const StepResult& step = results.steps[n];
    // "seconds" comes from the result and not from the plan's step, where 0 stands for "to the end
    // of the record"; the result holds the length worked out from the loaded source.
    json.BeginObject()
        .Integer("step", static_cast<long long>(n + 1))
        .Integer("line", step.step->line)
        .String("source", step.step->source)
        .String("name", step.name)
        .Number("start", step.step->start)
        .Number("seconds", step.seconds)
        .Number("played_seconds", step.playedSeconds)
        .String("verdict", VerdictName(step.verdict));
    seconds("gap_before_seconds", step.gapBefore);
    seconds("simulator_gap_before_seconds", step.deviceGapBefore);
    // A step without a check has no "check" key at all, rather than an empty object.
    if (step.step->check.Present()) {
      json.BeginObject("check")
          .String("ask", step.step->check.ask)
          .String("expect", ExpectedText(step.step->check))
          .String("answer", step.answer)
          .End();
    }
    json.BeginArray("evidence");
    for (const Evidence& fact : step.evidence)
      json.BeginObject().String("name", fact.name).Bool("pass", fact.pass).String("text", fact.text).End();
    // Closes the evidence array, then the step's object.
    json.End().End();
  }
  // Closes the steps array, then the outermost object.
  json.End().End();
  return json.Text() + "\n";
}

