// `rheo run` as a test engineer runs it, against a virtual simulator in this test's private device
// tree: a three-step plan with answers from a file and what it writes, the verdicts a failing
// check and underruns give, Ctrl-C and a lost device mid-run, and every refusal of a bad plan
// with the plan's line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "DevsimClient.h"
#include "SimulatorFixture.h"
#include "TempDir.h"

namespace {

using devsim_client::ReadFile;

constexpr const char* kThreeSteps =
    "title = \"Monitor HR accuracy, bench 3\"\n"
    "dut = \"M-200 SN 4411\"\n"
    "operator = \"prompt\"\n"
    "[[step]]\n"
    "source = \"cal:1:1\"\n"
    "seconds = 2\n"
    "[[step]]\n"
    "source = \"builtin:MA1_001\"\n"
    "start = \"00:00:01\"\n"
    "seconds = 3\n"
    "check = { ask = \"Heart rate shown by the monitor (bpm)\", expect = 75, tolerance = 2 }\n"
    "[[step]]\n"
    "source = \"builtin:ANE20000\"\n"
    "noise = \"BL\"\n"
    "seconds = 2\n"
    "check = { ask = \"Asystole alarm sounded?\", expect = \"yes\" }\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The JSON object of step n (from 1) of a results file, as text.
std::string StepJson(const std::string& json, int n) {
  const size_t at = json.find("{\"step\":" + std::to_string(n) + ",");
  if (at == std::string::npos) return "";
  const size_t end = json.find("{\"step\":" + std::to_string(n + 1) + ",", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The number after "key": in json; -1 when the key is absent or its value is not a number.
double JsonNumber(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  const char* begin = json.c_str() + at + key.size() + 3;
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  return end == begin ? -1 : value;
}

bool HavePoppler() { return std::system("pdftotext -v >/dev/null 2>&1") == 0; }

class CliRunTest : public SimulatorTest {
 protected:
  void SetUp() override {
#ifndef RHEO_HAVE_TOML
    GTEST_SKIP() << "built without toml++: no rheo run";
#endif
    SimulatorTest::SetUp();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir.File(name);
    std::ofstream(path) << text;
    return path;
  }
  devsim::VirtualSimulator& Simulator(devsim::Options options = {}) {
    options.capturePath = m_dir.File("capture.csv");
    return StartSimulator(0, options);
  }
  std::vector<std::string> Args(const std::string& plan, const std::string& answers) {
    return {"run", plan, "--answers", answers, "--capture", m_dir.File("capture.csv"),
            "--report", m_dir.File("report.pdf"), "--junit", m_dir.File("results.xml"),
            "--json", m_dir.File("results.json"), "--log", m_dir.File("run.json")};
  }
  TempDir m_dir{"rheo-run"};
};

TEST_F(CliRunTest, AThreeStepPlanPlaysOnOneConnectionAndReportsItsVerdicts) {
  devsim::VirtualSimulator& simulator = Simulator();
  const std::string plan = Write("plan.toml", kThreeSteps);
  const std::string answers =
      Write("answers.toml", "operator = \"J. Tester\"\n[answers]\n2 = 74\n3 = \"Yes\"\n");
  const Result result = RunCli(Args(plan, answers));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Monitor HR accuracy, bench 3: PASS"), std::string::npos) << result.out;
  // One connection: identified once, started once per step.
  EXPECT_EQ(simulator.Count(devsim::MessageKind::Identify), 1u);
  EXPECT_EQ(simulator.StartCommands().size(), 3u);
  // The gaps between steps are measured, on both clocks, and printed.
  EXPECT_EQ(Count(result.err, "rheo run: step "), 2u) << result.err;
  EXPECT_NE(result.out.find("largest gap between steps: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" s on the simulator's clock, from the last sample of a step to the "
                            "first of the next ("),
            std::string::npos)
      << result.out;
  // The simulator's own account: from the last slot it played of a step to the first of the
  // next. A few milliseconds here; 0.2 s is what the plan promises, far enough above them for a
  // loaded machine (a time, so it cannot be counted in anything else).
  const std::vector<devsim::RunRecord> runs = simulator.Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const devsim::RunRecord& run : runs)  // one slot per tick from the first to the last
    EXPECT_NEAR(std::chrono::duration<double>(run.slots.last - run.slots.first).count(),
                static_cast<double>(run.played - 1) / run.rate, 1e-5);
  EXPECT_EQ(Count(simulator.SummaryJson(), "\"gap_before_ms\":"), 2u) << simulator.SummaryJson();
  const std::string json = ReadFile(m_dir.File("results.json"));
  for (int n = 2; n <= 3; ++n) {
    const double gap = devsim::GapBetweenRuns(runs[n - 2], runs[n - 1]);
    EXPECT_GE(gap, 0) << "step " << n;
    EXPECT_LE(gap, 0.2) << "step " << n;
    // What rheo printed is that gap, read from the capture's marks (written to the microsecond),
    // and its own clock's from a stop to the next start is within the same bound.
    EXPECT_NEAR(JsonNumber(StepJson(json, n), "simulator_gap_before_seconds"), gap, 2e-6)
        << StepJson(json, n);
    const double host = JsonNumber(StepJson(json, n), "gap_before_seconds");
    EXPECT_GE(host, 0) << StepJson(json, n);
    EXPECT_LE(host, 0.2) << StepJson(json, n);
  }

  EXPECT_NE(json.find("\"operator\":\"J. Tester\""), std::string::npos);
  EXPECT_NE(json.find("\"passed\":true"), std::string::npos);
  for (int n = 1; n <= 3; ++n) {
    const std::string step = StepJson(json, n);
    EXPECT_NE(step.find("\"verdict\":\"pass\""), std::string::npos) << step;
    // The codes the simulator captured are those predicted from the source (but for the noise
    // the library adds as it plays), and it ran dry nowhere.
    EXPECT_NE(step.find(n < 3 ? "captured slots equal the prediction" : "not compared: the built-in noise"),
              std::string::npos)
        << step;
    EXPECT_NE(step.find("\"text\":\"0 underruns reported by the simulator\""), std::string::npos)
        << step;
  }
  EXPECT_NE(StepJson(json, 2).find("\"answer\":\"74\""), std::string::npos);
  EXPECT_NE(StepJson(json, 3).find("\"source\":\"builtin:ANE20000+BL\""), std::string::npos);
  // No gap before the first step; one measured on each clock before the others.
  EXPECT_NE(StepJson(json, 1).find("\"gap_before_seconds\":null,"
                                   "\"simulator_gap_before_seconds\":null"),
            std::string::npos);
  for (int n = 2; n <= 3; ++n)
    for (const char* key : {"\"gap_before_seconds\":null", "\"simulator_gap_before_seconds\":null"})
      EXPECT_EQ(StepJson(json, n).find(key), std::string::npos) << key;

  const std::string xml = ReadFile(m_dir.File("results.xml"));
  EXPECT_NE(xml.find("<testsuite name=\"Monitor HR accuracy, bench 3\" tests=\"3\" failures=\"0\""),
            std::string::npos)
      << xml;
  EXPECT_EQ(Count(xml, "<testcase "), 3u);
  EXPECT_NE(xml.find("<property name=\"check.answer\" value=\"74\"/>"), std::string::npos);

  // The run log: one output per step, in the form `rheo play --log` writes, each step's first
  // sample after the one before had played its time; `rheo ann write --step N` reads one.
  const std::string log = ReadFile(m_dir.File("run.json"));
  EXPECT_EQ(Count(log, "\"record\":"), 3u) << log;
  const size_t second = log.find("\"record\":\"builtin:MA1_001\",\"start\":1,");
  ASSERT_NE(second, std::string::npos) << log;
  std::vector<double> firsts;
  for (size_t at = log.find("\"first_sample_unix\":"); at != std::string::npos;
       at = log.find("\"first_sample_unix\":", at + 1))
    firsts.push_back(std::atof(log.c_str() + at + 20));
  ASSERT_EQ(firsts.size(), 3u) << log;
  EXPECT_GT(firsts[0], 1e9) << log;
  EXPECT_GE(firsts[1] - firsts[0], 2.0) << log;  // step 1 plays 2 s
  EXPECT_GE(firsts[2] - firsts[1], 3.0) << log;  // step 2 plays 3 s
  char beat[64];
  std::snprintf(beat, sizeof beat, "time\n%.3f\n", firsts[1] + 0.5);
  const std::string csv = Write("dut.csv", beat);
  EXPECT_EQ(RunCli({"ann", "write", "--from-csv", csv, "--log", m_dir.File("run.json"), "--step",
                    "2", "-o", m_dir.File("ma1.dut")}).status,
            0);
  const Result missing = RunCli({"ann", "write", "--from-csv", csv, "--log",
                                 m_dir.File("run.json"), "--step", "4", "-o",
                                 m_dir.File("none.dut")});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("the run log has no output 4"), std::string::npos) << missing.err;

  if (!HavePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is needed to read the report";
  ASSERT_EQ(std::system(("pdftotext -layout " + m_dir.File("report.pdf") + " " +
                         m_dir.File("report.txt")).c_str()),
            0);
  const std::string text = ReadFile(m_dir.File("report.txt"));
  for (const char* expected :
       {"M-200 SN 4411", "J. Tester", "TA1605123", "12-bit DAC", "Plan SHA-256", "Summary",
        "Step 2 of 3: MA1_001", "Step 3 of 3: ANE20000", "verdict: pass", "page 5 of 5"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_EQ(Count(text, "generated by rheo"), 5u);  // a footer on every page
}

// Each fault fails the run with exit status 1 and says which evidence failed.
TEST_F(CliRunTest, AFailingCheckOrUnderrunsFailTheRun) {
  const struct {
    const char* what;
    int stopRequestsAfterPackets;
    int requestDelayMs;  // with status reports: the device's own underrun count
    const char* answers;
    const char* evidence;
  } cases[] = {
      {"check", -1, 0, "operator = \"x\"\n[answers]\n2 = 70\n3 = \"yes\"\n",
       "\"name\":\"check\",\"pass\":false,\"text\":\"Heart rate shown by the monitor (bpm): '70' "
       "(expected 75 \u00b1 2)\""},
      // The device asks for no more data after a few packets: it plays its FIFO dry.
      {"underruns", 3, 0, "operator = \"x\"\n[answers]\n2 = 75\n3 = \"yes\"\n", "\"name\":\"underruns\",\"pass\":false"},
      // A link too slow for the device: its status reports count the gaps.
      {"device underruns", -1, 400, "operator = \"x\"\n[answers]\n2 = 75\n3 = \"yes\"\n",
       "\"name\":\"device\",\"pass\":false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    devsim::Options options;
    options.stopRequestsAfterPackets = c.stopRequestsAfterPackets;
    options.requestDelayMs = c.requestDelayMs;
    options.statusReportMs = c.requestDelayMs > 0 ? 20 : 0;
    Simulator(options);
    const std::string plan = Write("plan.toml", kThreeSteps);
    const Result result = RunCli(Args(plan, Write("answers.toml", c.answers)));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const std::string json = ReadFile(m_dir.File("results.json"));
    EXPECT_NE(json.find(c.evidence), std::string::npos) << json;
    EXPECT_NE(json.find("\"passed\":false"), std::string::npos);
    EXPECT_NE(ReadFile(m_dir.File("results.xml")).find("<failure message="), std::string::npos);
    TearDown();
    SetUp();
  }
}

TEST_F(CliRunTest, CtrlCWritesTheReportOfWhatWasDone) {
  devsim::VirtualSimulator& simulator = Simulator();
  const std::string plan = Write("plan.toml", "title = \"Long\"\n"
                                              "[[step]]\nsource = \"sine:1:1\"\nseconds = 1\n"
                                              "[[step]]\nsource = \"sine:2:1\"\nseconds = 60\n"
                                              "[[step]]\nsource = \"sine:3:1\"\nseconds = 5\n");
  Child child(Args(plan, Write("answers.toml", "")));
  // Interrupted once the second step is playing.
  ASSERT_TRUE(simulator.WaitForCount(devsim::MessageKind::Start, 2, std::chrono::seconds(20)));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(1500, std::chrono::seconds(10)));
  child.Signal(SIGINT);
  const Result result = child.Finish();
  EXPECT_EQ(result.status, 130) << result.out << result.err;
  EXPECT_FALSE(simulator.IsPlaying());
  const std::string json = ReadFile(m_dir.File("results.json"));
  EXPECT_NE(StepJson(json, 1).find("\"verdict\":\"pass\""), std::string::npos) << json;
  EXPECT_NE(StepJson(json, 2).find("\"verdict\":\"fail\""), std::string::npos) << json;
  EXPECT_NE(StepJson(json, 2).find("interrupted by signal 2"), std::string::npos) << json;
  EXPECT_NE(StepJson(json, 3).find("\"verdict\":\"not run\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"end\":\"interrupted\""), std::string::npos);
  EXPECT_NE(ReadFile(m_dir.File("results.xml")).find("<skipped message=\"not run: interrupted\""),
            std::string::npos);
  EXPECT_GT(ReadFile(m_dir.File("report.pdf")).size(), 1000u);
}

TEST_F(CliRunTest, ALostDeviceFailsItsStepAndEndsTheRun) {
  devsim::VirtualSimulator& simulator = Simulator();
  const std::string plan = Write("plan.toml", "title = \"Lost\"\n"
                                              "[[step]]\nsource = \"sine:1:1\"\nseconds = 30\n"
                                              "[[step]]\nsource = \"sine:3:1\"\nseconds = 5\n");
  Child child(Args(plan, Write("answers.toml", "")));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(500, std::chrono::seconds(20)));
  simulator.Unplug();
  const Result result = child.Finish();
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::string json = ReadFile(m_dir.File("results.json"));
  EXPECT_NE(StepJson(json, 1).find("was lost while the step played"), std::string::npos) << json;
  EXPECT_NE(StepJson(json, 2).find("\"verdict\":\"not run\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"end\":\"device lost during step 1\""), std::string::npos) << json;
}

// Nothing plays: every refusal names the plan's line, with status 2, before the device is asked.
TEST_F(CliRunTest, BadPlansAreRefusedWithTheirLine) {
  const std::string missing = m_dir.File("absent.hea");
  const struct {
    std::string plan;
    std::string refusal;
  } cases[] = {
      {"title = \"t\"\ncolour = \"red\"\n[[step]]\nsource = \"cal:1:1\"\nseconds = 1\n",
       "plan.toml:2: unknown key 'colour' in the plan; the keys are dut, operator, step, title."},
      {"title = \"t\"\n[[step]]\nsource = \"cal:1:1\"\nsecs = 1\n",
       "plan.toml:4: unknown key 'secs' in step 1; the keys are check, noise, seconds, snr, "
       "source, start."},
      {"title = \"t\"\n[[step]]\nsource = \"" + missing + "\"\n",
       "plan.toml:2: step 1: '" + missing + "' does not exist."},
      {"title = \"t\"\n[[step]]\nsource = \"builtin:ANE20000\"\nstart = \"00:75:00\"\n",
       "plan.toml:4: 'start' = \"00:75:00\" is not a time (SS, MM:SS or HH:MM:SS)."},
      {"title = \"t\"\n[[step]]\nsource = \"builtin:ANE20000\"\nstart = 1.5\n",
       "plan.toml:4: 'start' 1.5 s is not a whole second; the device starts playing only at "
       "whole seconds."},
      {"title = \"t\"\n[[step]]\nsource = \"cal:1:1\"\nseconds = 1\n[[step]]\n"
       "source = \"builtin:ANE20000\"\nstart = 5\nseconds = 20\n",
       "plan.toml:5: step 2: it plays 20 s from 00:00:05.000, longer than 'builtin:ANE20000', "
       "which lasts 00:00:10.000."},
      {"title = \"t\"\n[[step]]\nsource = \"builtin:ANE20000\"\nstart = 10\n",
       "plan.toml:2: step 1: start 00:00:10.000 is past the end of 'builtin:ANE20000', which "
       "lasts 00:00:10.000."},
      {"title = \"t\"\n[[step]]\nsource = \"sine:1:1\"\n",
       "plan.toml:2: step 1 plays 'sine:1:1', which never ends; give 'seconds'."},
      {"title = \"t\"\n[[step]]\nsource = \"cal:1:1\"\nseconds = 1\ncheck = { ask = \"HR?\" }\n",
       "plan.toml:5: a check needs 'expect', the answer that passes."},
      {"title = \"t\"\n[[step]]\nsource = \"cal:1:1\"\nnoise = \"BL\"\nseconds = 1\n",
       "plan.toml:4: 'noise' is mixed into a builtin: record without a noise of its own, not into "
       "'cal:1:1'."},
      {"title = \"t\"\n[[step]\n", "plan.toml:2: "},
      {"[[step]]\nsource = \"cal:1:1\"\nseconds = 1\n",
       "plan.toml:1: the plan needs a 'title', printed on its report."},
  };
  for (const auto& c : cases) {
    const std::string plan = Write("plan.toml", c.plan);
    const Result result = RunCli({"run", plan, "--dry-run"});
    EXPECT_EQ(result.status, 2) << c.plan;
    // c.refusal names the plan by its file name; the command, by the path it was given.
    const std::string expected = "rheo run: " + m_dir.Path() + "/" + c.refusal;
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << c.plan;
  }
  // An answer for a step that has no check, and a check with no way to be answered.
  const std::string plan = Write("plan.toml", kThreeSteps);
  Result result = RunCli({"run", plan, "--answers", Write("a.toml", "[answers]\n1 = 5\n")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rheo run: " + m_dir.File("a.toml") + ":2: step 1 of the plan has no "
                        "check to answer.\n");
  result = RunCli({"run", plan, "--answers", Write("a.toml", "operator = \"x\"\n[answers]\n2 = 75\n")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rheo run: " + plan + ":12: step 3 has a check, no answer in --answers "
                        "and no terminal to ask it on.\n");
}

TEST_F(CliRunTest, DryRunPrintsTheTimelineWithoutADevice) {
  const Result result = RunCli({"run", Write("plan.toml", kThreeSteps), "--dry-run"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Monitor HR accuracy, bench 3: 3 steps"), std::string::npos);
  EXPECT_NE(result.out.find("   3  00:00:05.000  builtin:ANE20000+BL"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("total 00:00:07.000 of playing"), std::string::npos);
}

}  // namespace
