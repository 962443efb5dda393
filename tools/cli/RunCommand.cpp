// `rheo run`: a test plan played on one connection, step after step, with the operator's checks
// after each, and the report of it. Everything the plan names is loaded and checked before the
// device is claimed, so a bad plan never plays half-way. Ctrl-C stops the output and still
// writes the report of what was done.
#include <rheo/describe.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureCsv.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "Interrupt.h"
#include "OutputWait.h"
#include "PlanFile.h"
#include "PlanResults.h"
#include "PlanSteps.h"
#include "RunLog.h"
#include "Sha256.h"
#include "SourceLoader.h"
#include "StripLayout.h"
#include "StripOutput.h"
#include "TextFile.h"
#include "TimeText.h"

#ifndef RHEO_TOOL_VERSION
// The build may define this. Without it the results carry "unknown" as the tool's version.
#define RHEO_TOOL_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kCommand = "run";
// 1 MiB, for the plan and for the answers file alike. ReadSmallFile names the limit in KiB, so
// here as 1024 KiB.
constexpr uintmax_t kLargestPlanBytes = 1 << 20;
// Measured from the capture's size before the first step, so what older runs left in the file does
// not count against it.
constexpr uintmax_t kLargestCaptureBytes = 256ull << 20;
constexpr int kProgressPeriodMs = 100;
// A step that should end by its record's end may take this long past its length to say so.
constexpr double kEndGraceSeconds = 5;
// How long after its time a step is stopped (see the loop).
constexpr double kStopMarginSeconds = 0.05;
// After an output ended before its time, how long a loss report may take to follow.
constexpr auto kLossReportGrace = std::chrono::milliseconds(1500);
// How long the capture must stay the same size before it is read: the simulator has written all.
constexpr auto kCaptureSettle = std::chrono::milliseconds(300);
// How much of each step, from its first sample on, OnLeads keeps for the strip. The rest is only
// counted and checked for clipping.
constexpr double kStripSeconds = 10;

// What the library reports of the step that plays; written on its dispatcher thread.
struct StepReport {
  // Guards every field below. The dispatcher thread writes them in OnLeads while RunPlan resets,
  // polls and collects them.
  std::mutex mutex;
  long long samples = 0;
  // Below 0 until a sample arrives. The strip's length and the log's clock are both measured from
  // it.
  double first = -1;  // output time of the step's first sample
  FirstSampleClock firstSample;  // for --log
  // Once set it stays set until RunPlan clears it for the next step. Both the wait for the output
  // and the wait after the stop poll it.
  bool ended = false;
  LeadSamples kept;
  OutputClipping clipping;
} g_step;

// Runs on the library's thread for each sample and once more with last set. That closing call adds
// no sample and leaves values untouched; it only marks the step as ended.
void OnLeads(double outputTime, double, double* values, bool last) {
  {
    std::lock_guard<std::mutex> lock(g_step.mutex);
    if (!last) {
      std::array<double, kLeadCount> mv{};
      std::copy(values, values + kLeadCount, mv.begin());
      if (g_step.first < 0) g_step.first = outputTime;
      g_step.firstSample.Report(outputTime - g_step.first);
      ++g_step.samples;
      g_step.clipping.Add(mv);
      // Compared with the step's own first sample, not with zero, because output times need not
      // begin at 0.
      if (outputTime - g_step.first < kStripSeconds) g_step.kept.push_back({outputTime, mv});
    }
    g_step.ended = g_step.ended || last;
  }
  // Called after the lock is released, since the thread it wakes takes the same mutex to read
  // ended.
  if (last) InterruptWatch::Wake();
}

// The preview of the loaded source, as the codes the simulator should play: the library's output
// stage (describe.h) applied to each sample's lead values.
std::vector<std::array<int, 8>> g_predicted;
// A global because OnPreview gets no context argument. RunPlan must fill it from the loaded source
// before it asks for a preview.
RHEO_OUTPUT_STAGE g_predictStage{};

// Holds the voltage within the range, then scales it; the cast drops the fraction. With a range of
// 5 mV, zero at 2048 and 400 codes per mV, 1.5 mV gives 2648, and 6 mV is held at 5 mV and gives
// 4048.
int Code(const RHEO_OUTPUT_STAGE& stage, double mv) {
  const double held = std::clamp(mv, -stage.rangeMv, stage.rangeMv);
  return static_cast<int>(stage.codeZero + held * stage.codesPerMv);
}

// Turns one sample's leads into the eight output codes. Outputs 0 and 1 take their lead's value as
// it is; the other six are rebuilt from their lead and the terminal voltage derived from the first
// two leads.
void OnPreview(double, double* values, bool last) {
  if (last) return;
  const RHEO_OUTPUT_STAGE& stage = g_predictStage;
  const double terminal = stage.terminalFraction * (values[0] + values[1]);
  std::array<int, 8> codes{};
  for (int output = 0; output < 8; ++output) {
    const int lead = stage.outputLead[output];
    double v = values[lead];
    if (output >= 2) {
      // The clamp must come before the terminal is added: holding the sum instead would give other
      // codes whenever a chest lead leaves the range.
      if (stage.chestLeadHeld) v = std::clamp(v, -stage.rangeMv, stage.rangeMv);
      // With a chest gain of 0 the lead drops out and the output carries the scaled terminal
      // voltage alone.
      v = stage.chestGain != 0 ? (v + terminal) * stage.chestGain : terminal * stage.terminalGain;
    }
    codes[output] = Code(stage, v);
  }
  g_predicted.push_back(codes);
}

std::string Seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.6g s", value);
  return text;
}

// Reads a whole file into text, or fails with a sentence in error. text is assigned only on
// success, and an empty file counts as success.
bool ReadSmallFile(const std::string& path, uintmax_t most, std::string& text, std::string& error) {
  std::error_code failure;
  if (!std::filesystem::is_regular_file(path, failure)) {
    error = "'" + path + "' is not a file that can be read.";
    return false;
  }
  // When the size cannot be had, file_size returns the largest uintmax_t, so under any ordinary
  // limit that case is refused here too.
  if (std::filesystem::file_size(path, failure) > most) {
    error = "'" + path + "' is larger than " + std::to_string(most >> 10) + " KiB.";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) {
    error = "'" + path + "' could not be read.";
    return false;
  }
  text = bytes.str();
  return true;
}

// Start times are the sum of the lengths of the steps before. Time spent on checks and between
// steps is not in them, so a real run takes longer than the total shown.
void PrintTimeline(const Plan& plan, const std::vector<StepSource>& sources) {
  double at = 0;
  printf("%s: %zu step%s\n", plan.title.c_str(), plan.steps.size(),
         plan.steps.size() == 1 ? "" : "s");
  for (size_t n = 0; n < plan.steps.size(); ++n) {
    const PlanStep& step = plan.steps[n];
    printf("  %2zu  %s  %-32s from %s for %s", n + 1, FormatTime(at).c_str(), step.source.c_str(),
           FormatTime(step.start).c_str(), Seconds(sources[n].seconds).c_str());
    if (step.check.Present())
      printf("  check: %s (%s)", step.check.ask.c_str(), ExpectedText(step.check).c_str());
    printf("\n");
    at += sources[n].seconds;
  }
  printf("  total %s of playing\n", FormatTime(at).c_str());
}

// Asks on the terminal until the answer has the form the check needs; false at end of input.
bool AskOperator(const PlanCheck& check, int number, std::string& answer) {
  for (;;) {
    fprintf(stderr, "step %d check: %s [%s] ", number, check.ask.c_str(),
            check.numeric ? "a number" : ExpectedText(check).c_str());
    fflush(stderr);
    if (!std::getline(std::cin, answer)) return false;
    // For an answer of blanks only, the search gives npos and everything is erased. The answer is
    // then empty and the question is asked again.
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    double value = 0;
    // Only the form is tested here. A wrong word or a number outside the expected range is
    // accepted and judged later as evidence.
    if (!answer.empty() && (!check.numeric || ReadNumber(answer, value))) return true;
  }
}

void ShowProgress(size_t n, size_t steps, double elapsed, double seconds, double runDone,
                  double runTotal) {
  constexpr int kBar = 30;
  // The share is of the whole run, not of this step. With 20 s done, 10 s elapsed and 60 s in
  // total it is 0.5, which fills 15 of the 30 places. The clamp is needed because elapsed can pass
  // the step's length while its end is awaited.
  const double share = runTotal > 0 ? std::clamp((runDone + elapsed) / runTotal, 0.0, 1.0) : 0;
  const int filled = static_cast<int>(share * kBar);
  // The carriage return redraws the same line, and the escape sequence at its end erases what a
  // longer earlier text left behind.
  fprintf(stderr, "\rstep %zu of %zu  %6.1f / %.1f s  [%s%s] %3.0f%%\033[K", n + 1, steps,
          elapsed, seconds, std::string(filled, '#').c_str(),
          std::string(kBar - filled, '.').c_str(), share * 100);
  fflush(stderr);
}

// A file that does not exist yet counts as 0 bytes, so a capture may be created after the first
// offset is taken.
uintmax_t FileSize(const std::string& path) {
  std::error_code failure;
  const uintmax_t size = std::filesystem::file_size(path, failure);
  return failure ? 0 : size;
}

// The simulator's runs since offsets[0], one per step that started, and the evidence they give.
void AddCaptureEvidence(const std::string& capture, const std::vector<uintmax_t>& offsets,
                        const std::vector<std::vector<std::array<int, 8>>>& predicted,
                        const std::vector<bool>& noisy, int dacBits, bool calibrated, RunResults& results) {
  // Read once the simulator has written all it played.
  uintmax_t size = FileSize(capture);
  // Each change of size starts the quiet period anew, so reading begins only after 300 ms without
  // growth.
  for (auto since = Clock::now(); Clock::now() - since < kCaptureSettle;) {
    usleep(50000);
    if (const uintmax_t now = FileSize(capture); now != size) {
      size = now;
      since = Clock::now();
    }
  }
  std::string text, error;
  std::vector<CaptureRun> runs;
  // The size limit covers only the part added since offsets[0], which is why ReadSmallFile gets no
  // limit of its own. The text is cut at that offset before it is parsed, so run positions count
  // from there; min keeps substr from throwing if the file is shorter than expected.
  const bool read = !offsets.empty() && size - offsets[0] <= kLargestCaptureBytes &&
                    ReadSmallFile(capture, ~uintmax_t{0}, text, error) &&
                    ReadCaptureRuns(text.substr(std::min<size_t>(offsets[0], text.size())),
                                    LargestCode(dacBits), runs, error, false);
  // An empty error means the size test failed before anything could write a message.
  if (!read && error.empty()) error = "it is larger than 256 MiB";
  size_t run = 0;
  // Points into runs, which must therefore not change while the loop goes on. It is cleared at a
  // step that did not start, so that no gap is measured across it.
  const CaptureRun* before = nullptr;  // the run of the step before
  // A run that stopped early has fewer offsets than steps; the steps beyond them get no capture
  // evidence.
  for (size_t n = 0; n < results.steps.size() && n < offsets.size(); ++n) {
    StepResult& step = results.steps[n];
    if (!step.started) {
      before = nullptr;
      continue;
    }
    if (!read) {
      step.Add("codes", false, "the capture '" + capture + "' could not be read: " + error);
      continue;
    }
    // A step owns the first run that begins at or after its own offset. With offsets 1000 and
    // 5000, the second step looks for a run at position 4000 or later in the cut text.
    const size_t position = offsets[n] - offsets[0];
    while (run < runs.size() && runs[run].position < position) ++run;
    if (run >= runs.size() || runs[run].rate <= 0) {
      step.Add("codes", false, "the capture holds no run of this step");
      continue;
    }
    // Advancing here keeps one run from being used as evidence for two steps.
    const CaptureRun& played = runs[run++];
    // On the simulator's clock: from the last slot it played of the step before to the first of
    // this one, so the time it ran dry and the first packet's way are in it.
    if (before != nullptr && before->lastSlotAt >= 0 && played.firstSlotAt >= 0) {
      step.deviceGapBefore = played.firstSlotAt - before->lastSlotAt;
      results.largestDeviceGap = std::max(results.largestDeviceGap, step.deviceGapBefore);
    }
    before = n + 1 < offsets.size() ? &played : nullptr;
    // The simulator's own count of what it played stands beside the library's.
    for (Evidence& fact : step.evidence)
      if (fact.name == "length" && played.ended) {
        // Added to the library's length evidence, not as a fact of its own. The step passes on
        // length only if both counts agree that enough was played.
        fact.text += ", " + std::to_string(played.played) + " by the simulator's count";
        fact.pass = fact.pass &&
                    played.played >= static_cast<unsigned long long>(step.plannedSamples);
      }
    if (played.ended)
      step.Add("underruns", played.underruns == 0,
               std::to_string(played.underruns) + " underruns reported by the simulator");
    // The preview knows nothing of the calibration file, so its codes would differ from correct
    // playing. The fact is recorded as passed with its reason, so it cannot fail the step.
    if (calibrated) {
      step.Add("codes", true, "not compared: the calibration file corrects the codes played");
      continue;
    }
    if (noisy[n]) {
      step.Add("codes", true, "not compared: the built-in noise is added as the device plays, "
                              "not in the preview");
      continue;
    }
    const std::vector<std::array<int, 8>>& expected = predicted[n];
    // Only the slots both sides have are compared, since the preview is made longer than the step
    // and the capture may be shorter than the preview.
    size_t compared = std::min(played.slots.size(), expected.size()), differing = 0;
    for (size_t i = 0; i < compared; ++i)
      for (int c = 0; c < 8; ++c)
        if (std::abs(played.slots[i][c] - expected[i][c]) > 1) {
          // Counts slots, not outputs: the first output more than one code off marks the slot, and
          // the break keeps it from being counted again.
          ++differing;
          break;
        }
    char text2[160];
    snprintf(text2, sizeof text2, "%zu of %zu captured slots equal the prediction (within 1 code)",
             compared - differing, compared);
    // Nothing to compare is a failure, not a pass, because zero differing slots out of zero prove
    // nothing.
    step.Add("codes", differing == 0 && compared > 0, text2);
  }
}

void PrintHelp() {
  printf("usage: rheo run PLAN.toml [--port N] [--report FILE.pdf] [--junit FILE.xml]\n"
         "                [--json FILE] [--answers FILE.toml] [--capture FILE] [--quiet]\n"
         "                [--log RUN.json] [--dry-run]\n"
         "Plays a test plan: its steps in order on one connection to the simulator, each check\n"
         "asked after its step (on the terminal, or from --answers), and writes what was played\n"
         "and seen. Every source is loaded and its times checked before the device is claimed.\n"
         "Exit status 0 only when every step passed; Ctrl-C stops the output, writes the report\n"
         "of what was done with the rest 'not run' and exits with 130.\n"
         "  --report FILE.pdf    cover, summary, a page per step with its strip and verdict\n"
         "  --junit FILE.xml     one testcase per step, its evidence as properties\n"
         "  --json FILE          the same facts as JSON ('-': standard output)\n"
         "  --answers FILE.toml  [answers] keyed by step number (2 = 74, 3 = \"yes\"), operator\n"
         "  --capture FILE       the --capture file of the rheo-devsim played on: its codes and\n"
         "                       underruns become evidence of each step\n"
         "  --log RUN.json       what each step played and when, as 'rheo play --log' writes it\n"
         "                       (one output per step; 'rheo ann write --step N' reads one)\n"
         "  --dry-run            check the plan and print its timeline; play nothing\n"
         "The plan's format: docs/plans.md.\n");
}

}  // namespace

// Works in three stages: all arguments, files and answers are checked, then the steps play one by
// one on a single session, then the evidence is completed, judged and written. Mistakes found in
// the first stage exit with the usage status and leave the device untouched.
int RunPlan(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv,
                        {{"--port", true}, {"--report", true}, {"--junit", true}, {"--json", true},
                         {"--answers", true}, {"--capture", true}, {"--quiet", false},
                         {"--log", true}, {"--dry-run", false}},
                        line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long port = -1;
  if (!GetWholeNumber(line, "--port", 0, 127, port, error)) return Fail(kCommand, error, kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one PLAN file (see 'rheo run --help').", kExitUsage);
  const std::string planPath = line.positional[0];
  // An option that was not given reads as empty text, which the code below takes as "not asked
  // for".
  auto value = [&](const char* option) { return line.Has(option) ? line.values[option] : ""; };
  const std::string reportPath = value("--report"), junitPath = value("--junit"),
                    jsonPath = value("--json"), capturePath = value("--capture"),
                    logPath = value("--log");
  if (!reportPath.empty() && !PdfUnavailable().empty())
    return Fail(kCommand, PdfUnavailable(), kExitUsage);
  // Tested now so that a long run does not end with nowhere to write its results. "-" is standard
  // output and needs no test; the capture is left out because it is read, not written.
  for (const std::string* path : {&reportPath, &junitPath, &jsonPath, &logPath})
    if (!path->empty() && *path != "-" && !OutputPathUsable(*path, error))
      return Fail(kCommand, error, kExitUsage);

  std::string planText;
  RunResults results;
  if (!ReadSmallFile(planPath, kLargestPlanBytes, planText, error) ||
      !ReadPlan(planText, planPath, results.plan, error))
    return Fail(kCommand, error, kExitUsage);
  const Plan& plan = results.plan;
  PlanAnswers answers;
  if (line.Has("--answers")) {
    std::string text;
    if (!ReadSmallFile(value("--answers"), kLargestPlanBytes, text, error) ||
        !ReadPlanAnswers(text, value("--answers"), plan, answers, error))
      return Fail(kCommand, error, kExitUsage);
  }
  std::vector<StepSource> sources;
  if (!CheckSources(plan, sources, error)) return Fail(kCommand, error, kExitUsage);
  double total = 0;
  for (const StepSource& source : sources) total += source.seconds;
  // Placed before the tests for a terminal, so a plan with checks or an operator prompt can be
  // examined in a script without one.
  if (line.Has("--dry-run")) {
    PrintTimeline(plan, sources);
    return 0;
  }
  const bool terminal = isatty(STDIN_FILENO) != 0;
  // Answers are keyed by step numbers from 1, hence n + 1. All steps are tested up front, so that
  // a run never halts midway at a question nobody can answer.
  for (size_t n = 0; n < plan.steps.size(); ++n)
    if (plan.steps[n].check.Present() && answers.answers.count(static_cast<int>(n + 1)) == 0 &&
        !terminal)
      return Fail(kCommand, planPath + ":" + std::to_string(plan.steps[n].line) + ": step " +
                                std::to_string(n + 1) + " has a check, no answer in --answers and "
                                "no terminal to ask it on.",
                  kExitUsage);
  results.operatorName = plan.operatorName;
  // A name written in the plan wins. With "prompt" or no name the answers file is used, and only
  // "prompt" goes on to ask; a plan without any operator simply leaves the name empty.
  if (plan.operatorName == "prompt" || plan.operatorName.empty()) {
    results.operatorName = answers.operatorName;
    if (results.operatorName.empty() && plan.operatorName == "prompt") {
      if (!terminal)
        return Fail(kCommand, planPath + ": operator = \"prompt\" needs a terminal, or 'operator' "
                              "in --answers.", kExitUsage);
      fprintf(stderr, "operator: ");
      if (!std::getline(std::cin, results.operatorName))
        return Fail(kCommand, "no operator was given.", kExitUsage);
    }
  }
  const bool progress = !line.Has("--quiet") && isatty(STDERR_FILENO);

  // Declared before the session, so it is still in place when the session is destroyed.
  InterruptWatch interrupt;
  if (!interrupt.Ok()) return Fail(kCommand, "cannot watch for Ctrl-C.");
  // Taken from the text that was parsed, not from the file read again, so it fits the plan that
  // was played even if the file is edited meanwhile.
  results.planSha256 = Sha256Hex(planText);
  results.startedAt = NowText();
  results.rheoVersion = RHEO_TOOL_VERSION;
  results.libraryVersion = FormatVersion(RHEOGetVersion());
  PrepareStepResults(plan, sources, results);

  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  results.node = session.NodePath().empty() ? "the simulator" : session.NodePath();
  results.serial = RHEOGetSerialNumber();
  results.dacBits = DacBitsOfConnectedDevice();
  MODEL_INFORMATION model = {};
  // The length is bounded by 16 so that a name filling the whole field, without a closing zero, is
  // not read past its end.
  if (RHEOGetDeviceInformation(&model)) results.model.assign(model.szModel, strnlen(model.szModel, 16));
  struct stat info {};
  // The file name contains the serial number, so this can only be looked up once the device is
  // connected. The result decides whether captured codes are compared.
  results.calibrationFound =
      stat((CalibrationDirectory() + "/RHEO_DAC" + results.serial + ".txt").c_str(), &info) == 0 &&
      S_ISREG(info.st_mode);

  std::vector<RunLogOutput> logged;  // for --log: the steps that played
  // The capture's size just before each step starts, in step order; only filled with --capture.
  std::vector<uintmax_t> offsets;
  std::vector<std::vector<std::array<int, 8>>> predicted(plan.steps.size());
  std::vector<bool> noisy(plan.steps.size(), false);
  // The zero value means no step has been stopped yet, so no gap can be measured.
  Clock::time_point lastStopped{};
  // operatorSeconds is the time the last check took, to be taken out of the next gap. done is the
  // playing time behind the current step, for the progress bar.
  double operatorSeconds = 0, done = 0;
  // Assumes the best; each break out of the loop replaces it with its own reason and sets a status
  // other than 0.
  results.end = "completed";
  int status = 0;
  for (size_t n = 0; n < plan.steps.size() && status == 0; ++n) {
    const PlanStep& planStep = plan.steps[n];
    StepResult& step = results.steps[n];
    // Loaded again for each step, because the preview and the start command name no source and
    // work on the one the library holds.
    LoadedSource loaded;
    if (!LoadSource(planStep.source, loaded, error)) {
      step.Add("run", false, error);
      results.end = "stopped: step " + std::to_string(n + 1) + " did not load";
      status = kExitFailure;
      break;
    }
    if (!capturePath.empty()) {
      g_predicted.clear();
      RHEO_WAVEFORM_DESCRIPTION description{};
      // Read after the load, so the stage belongs to this step's source.
      RHEODescribeWaveform(&description);
      g_predictStage = description.stage;
      // Rounded up and one second more: a step of 7.2 s asks for 9 s, which also covers the slots
      // played in the margin before the stop. The swap that follows relies on OnPreview having had
      // all its samples by then.
      RHEOGetWaveformSignal(static_cast<int>(planStep.start),
                            static_cast<int>(std::ceil(step.seconds)) + 1, OnPreview);
      predicted[n].swap(g_predicted);
      noisy[n] = loaded.source.kind == Source::Kind::Builtin && !loaded.source.noise.empty();
      // Must be taken before the start command, so that this step's run lies at or after the
      // offset.
      offsets.push_back(FileSize(capturePath));
    }
    {
      // Everything is reset before the output starts; later, the first samples of the new step
      // could be lost or mixed with those of the last.
      std::lock_guard<std::mutex> lock(g_step.mutex);
      g_step.samples = 0;
      g_step.first = -1;
      g_step.firstSample = FirstSampleClock();
      g_step.ended = false;
      g_step.kept.clear();
      g_step.clipping = OutputClipping(loaded.stage);
    }
    // Without looping the output ends with the record, and steps that play to that end depend on
    // it.
    RHEOEnableLoop(false);
    // The start command and the first packet go out at once; the call returns a moment later.
    const Clock::time_point starting = Clock::now();
    if (!RHEOOutputWaveform(static_cast<int>(planStep.start), OnLeads, nullptr)) {
      step.Add("run", false, session.Lost() ? results.node + " was lost before the step started"
                                            : results.node + " did not start playing it");
      results.end = session.Lost() ? "device lost" : "stopped: a step did not start";
      status = kExitFailure;
      break;
    }
    const Clock::time_point begun = Clock::now();
    step.started = true;
    if (n > 0 && lastStopped != Clock::time_point{}) {
      // The gap runs from the last stop to the moment before the start command, less the
      // operator's time. Stopped at 20.0 s, a check of 12.5 s and a start at 32.9 s make a gap of
      // 0.4 s; loading and previewing the next source are part of it.
      step.gapBefore =
          std::chrono::duration<double>(starting - lastStopped).count() - operatorSeconds;
      results.largestGap = std::max(results.largestGap, step.gapBefore);
    }
    // Rounded, since the product may fall a hair beside a whole number: 2.5 s at 500 samples per
    // second is 1250.
    const long long planned = std::llround(step.seconds * loaded.rate);
    step.plannedSamples = planned;
    // A step that plays to its record's end ends with the library's report of that end.
    const bool toEnd =
        loaded.seconds > 0 && planStep.start + step.seconds >= loaded.seconds - 1e-6;
    // The device starts at its first packet, a little after the start command: it is stopped a
    // margin after the step's time, so that it has played all of it. A step to its record's end
    // is given a grace past its length to report that end.
    const Clock::time_point due =
        begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                    step.seconds + (toEnd ? kEndGraceSeconds : kStopMarginSeconds)));
    // TimeUp is the normal result for a step that stops inside its record, Ended for one that
    // plays to the record's end. For 10 s of playing the limit is 10.05 s in the first case and 15
    // s in the second.
    OutputEnd end = WaitForOutput(
        interrupt, session, due, kProgressPeriodMs,
        [] {
          std::lock_guard<std::mutex> lock(g_step.mutex);
          return g_step.ended;
        },
        [&] {
          if (progress)
            ShowProgress(n, plan.steps.size(),
                         std::chrono::duration<double>(Clock::now() - begun).count(),
                         step.seconds, done, total);
        });
    if (progress) fputc('\n', stderr);
    // An output that ended before its time has most likely lost its device; the loss report
    // follows the end within a moment.
    if (end == OutputEnd::Ended && !toEnd) {
      // A loss that is reported in this time turns the result into Lost, which ends the run;
      // otherwise the step fails alone and the next one is tried.
      const auto giveUp = Clock::now() + kLossReportGrace;
      while (!session.Lost() && Clock::now() < giveUp) interrupt.Wait(50);
      if (session.Lost()) end = OutputEnd::Lost;
    }
    // Called whatever ended the wait, so that no output is left running when the loop goes on or
    // breaks.
    RHEOStopOutput();
    // The stop answers the device's request for more, made as it played its last packet's last
    // slot: the gap to the next step is counted from here.
    lastStopped = Clock::now();
    // The library hands over the ticks due before the stop, then a last record.
    for (const auto giveUp = lastStopped + std::chrono::milliseconds(500); Clock::now() < giveUp;) {
      {
        // Held only for the test: the dispatcher needs the same mutex to deliver the last record
        // being waited for.
        std::lock_guard<std::mutex> lock(g_step.mutex);
        if (g_step.ended) break;
      }
      interrupt.Wait(5);
    }
    // Already used for this step's gap. Without the reset, a step that has no check would pass on
    // an older check's time to the next gap.
    operatorSeconds = 0;
    done += step.seconds;
    {
      // Still needed after the stop, because the wait above may have run out with the dispatcher
      // still delivering.
      std::lock_guard<std::mutex> lock(g_step.mutex);
      step.strip.swap(g_step.kept);
      // Derived from the samples handed over, not from the clock: 5000 samples at 500 per second
      // are 10 s.
      step.playedSeconds = loaded.rate > 0 ? static_cast<double>(g_step.samples) / loaded.rate : 0;
      AddPlayEvidence(step, g_step.samples, planned, g_step.clipping);
      // A step without samples has no first-sample time, so it is kept out of the log.
      if (g_step.samples > 0)
        logged.push_back({planStep.source, planStep.start, static_cast<double>(loaded.rate),
                          g_step.firstSample.unixSeconds, static_cast<long>(g_step.samples)});
    }
    // What the device itself counted: a step it played with gaps did not play what was planned.
    if (const unsigned long long starved = GetDeviceUnderruns(); starved > 0)
      step.Add("device", false, std::to_string(starved) + " underruns reported by the device");
    // Handled before the checks, so an interrupted operator is not asked anything more. The status
    // follows the shell's rule of 128 plus the signal: SIGINT is 2, which gives 130.
    if (end == OutputEnd::Interrupted) {
      step.Add("run", false, "interrupted by signal " + std::to_string(interrupt.Signal()));
      results.end = "interrupted";
      status = 128 + interrupt.Signal();
      break;
    }
    if (end == OutputEnd::Lost) {
      step.Add("run", false, results.node + " was lost while the step played");
      results.end = "device lost during step " + std::to_string(n + 1);
      status = kExitFailure;
      break;
    }
    // This failure and the next leave status at 0: the step is marked as failed, its check is
    // still asked and the plan goes on.
    if (end == OutputEnd::Ended && !toEnd)
      step.Add("run", false, "the output ended before the step's time");
    if (toEnd && end == OutputEnd::TimeUp)
      step.Add("run", false, "the record's end was not reported within " +
                                 Seconds(kEndGraceSeconds) + " of its time");
    if (planStep.check.Present()) {
      const auto asked = Clock::now();
      const auto given = answers.answers.find(static_cast<int>(n + 1));
      std::string answer;
      // The answers file goes before the terminal. End of input leaves the answer empty, and it is
      // still passed on as the check's evidence.
      if (given != answers.answers.end()) answer = given->second;
      else if (!AskOperator(planStep.check, static_cast<int>(n + 1), answer)) answer.clear();
      operatorSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
      AddCheckEvidence(step, planStep.check, answer);
    }
    if (step.gapBefore >= 0 && !progress)
      fprintf(stderr, "rheo run: step %zu started %.3f s after step %zu stopped\n", n + 1,
              step.gapBefore, n);
  }
  // Asked before the session is given up, while it can still tell.
  const bool lost = session.Lost();
  session.Free();
  // Only replaces "completed", so a more exact reason set in the loop is kept.
  if (lost && results.end == "completed") results.end = "device lost";

  if (!capturePath.empty())
    AddCaptureEvidence(capturePath, offsets, predicted, noisy, results.dacBits,
                       results.calibrationFound, results);
  // Verdicts come from the evidence, so this must follow the capture's additions. The exit status
  // and all reports below depend on it.
  for (StepResult& step : results.steps) step.Decide();
  // A status already set, such as 130 after Ctrl-C, is not overwritten.
  if (status == 0 && !results.AllPassed()) status = kExitFailure;

  // The verdicts on standard output, unless the JSON goes there.
  FILE* out = jsonPath == "-" ? stderr : stdout;
  for (size_t n = 0; n < results.steps.size(); ++n) {
    const StepResult& step = results.steps[n];
    fprintf(out, "step %zu  %-8s %s\n", n + 1, VerdictName(step.verdict), step.step->source.c_str());
    for (const Evidence& fact : step.evidence)
      fprintf(out, "         %s %s: %s\n", fact.pass ? "pass" : "FAIL", fact.name.c_str(),
              fact.text.c_str());
  }
  // Negative means no gap was measured. The simulator's figure is preferred when there is one,
  // with the host's beside it.
  if (results.largestDeviceGap >= 0)
    fprintf(out, "largest gap between steps: %.3f s on the simulator's clock, from the last sample "
                 "of a step to the first of the next (%.3f s on this host's, from a stop to the "
                 "next start)\n",
            results.largestDeviceGap, results.largestGap);
  else if (results.largestGap >= 0)
    fprintf(out, "largest gap between steps: %.3f s (from a stop to the next start)\n",
            results.largestGap);
  fprintf(out, "%s: %s\n", plan.title.c_str(),
          results.AllPassed() ? "PASS" : ("FAIL (" + results.end + ")").c_str());

  bool written = true;
  // A failed write is reported and remembered, but the remaining files are still tried, so one bad
  // path does not cost the other results.
  auto write = [&](const std::string& path, const std::string& text) {
    if (path.empty()) return;
    if (!WriteTextFile(path, text, error)) {
      fprintf(stderr, "rheo run: %s\n", error.c_str());
      written = false;
    }
  };
  write(junitPath, RenderJunit(results));
  if (!logPath.empty()) write(logPath, RunLogJson(logged));
  write(jsonPath, RenderResultsJson(results));
  if (!reportPath.empty()) {
    std::string pdf;
    if (RenderReportPdf(results, pdf, error)) write(reportPath, pdf);
    else {
      fprintf(stderr, "rheo run: %s\n", error.c_str());
      written = false;
    }
  }
  // Lost output files turn a passed run into a failure, but do not hide an earlier status.
  if (status == 0 && !written) status = kExitFailure;
  return status;
}
