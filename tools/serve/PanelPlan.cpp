// A test plan run by the panel's server; see PanelPlan.h.
#include "PanelPlan.h"

#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <algorithm>
#include <cmath>

#include "CommandLine.h"
#include "DeviceSession.h"
#include "LeadStrip.h"
#include "PanelTerms.h"
#include "Sha256.h"
#include "StripOutput.h"
#include "TextFile.h"

#ifndef RHEO_TOOL_VERSION
// Used when the build defines no version, so that the results still carry some text for it.
#define RHEO_TOOL_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kLargestPlanBytes = 1 << 20;
constexpr size_t kLongestAnswer = 200;
// As `rheo run`: a step is stopped a margin after its time, and one that plays to its record's
// end is given a grace to report that end.
constexpr double kStopMarginSeconds = 0.05;
constexpr double kEndGraceSeconds = 5;
// The end of an output does not signal m_changed, so PlayStep polls for it; this bounds how late
// it notices.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr double kStripSeconds = 10;

}  // namespace

// All three are kept by reference and must outlive this object and its runner thread.
PanelPlan::PanelPlan(PanelState& state, PanelControl& control, const RecordFolder& folder)
    : m_state(state), m_control(control), m_folder(folder) {}

// The runner must be joined before the members go: destroying a joinable std::thread terminates
// the program.
PanelPlan::~PanelPlan() { Close(); }

bool PanelPlan::Start(const std::string& file, const std::string& operatorName,
                      Refusal& refusal) {
  // Held to the end of Start, so two Starts cannot both pass the phase check and Close cannot slip
  // in between the check and the new thread. The plan lock is taken only briefly, which lets pages
  // go on viewing while sources load.
  std::lock_guard<std::mutex> start(m_startMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) {
      refusal = {503, "the server is stopping; the device is closed."};
      return false;
    }
    if (m_phase == "running" || m_phase == "asking") {
      refusal = {409, "a test plan is already running; stop it first."};
      return false;
    }
  }
  // Run sets "done" as its last step under the plan lock, so this wait is short. It is needed
  // because assigning to a joinable std::thread terminates the program.
  if (m_runner.joinable()) m_runner.join();  // the last run has ended: its thread is leaving

  std::string path, text, error;
  if (!m_folder.Resolve(file, path, error)) {
    refusal = {403, error};
    return false;
  }
  // Built on the heap and later handed over by pointer, so the plan stays at the address its steps
  // point to.
  auto results = std::make_unique<RunResults>();
  if (!ReadTextFile(path, kLargestPlanBytes, text, error) ||
      !ReadPlan(text, file, results->plan, error)) {
    // Named by its path in the folder, as the page names it.
    for (size_t at; (at = error.find(path)) != std::string::npos;)
      error.replace(at, path.size(), file);
    refusal = {400, error};
    return false;
  }
  const Plan& plan = results->plan;
  results->operatorName = plan.operatorName == "prompt" ? operatorName : plan.operatorName;
  if (plan.operatorName == "prompt" && operatorName.empty()) {
    refusal = {400, file + ": the plan asks for the operator's name (operator = \"prompt\"); "
                           "give it."};
    return false;
  }
  // The output is reserved before it is stopped; otherwise a client could start playing between
  // the stop and the checks. From here on a failure has to release the hold, as the failed check
  // below does.
  if (!m_control.HoldForPlan()) {
    refusal = {409, "a test plan already holds the output."};
    return false;
  }
  // Checking the sources loads each of them: what plays stops first.
  m_control.Stop();
  std::vector<StepSource> sources;
  const bool checked = CheckSources(
      plan, sources, error,
      [this](const std::string& source, std::string& loadable, std::string& why) {
        Refusal refused;
        if (m_control.FileSourceText(source, loadable, refused)) return true;
        why = refused.message;
        return false;
      });
  if (!checked) {
    m_control.ReleaseFromPlan();
    refusal = {400, InPanelTerms(error, m_folder)};
    return false;
  }
  // Hashes the text that was parsed, so a later change to the file does not matter.
  results->planSha256 = Sha256Hex(text);
  results->startedAt = NowText();
  results->rheoVersion = RHEO_TOOL_VERSION;
  results->libraryVersion = FormatVersion(RHEOGetVersion());
  const DeviceFacts device = m_state.Device();
  results->node = device.node.empty() ? "the simulator" : device.node;
  results->serial = device.serialNumber;
  results->model = device.model;
  results->dacBits = device.dacBits;
  results->calibrationFound = device.calibrationFound;
  // Assumed until PlayStep or AskCheck ends the run early and overwrites it.
  results->end = "completed";
  PrepareStepResults(plan, sources, *results);
  double total = 0;
  for (const StepSource& source : sources) total += source.seconds;
  {
    // The whole run is replaced under one lock, so a view never pairs the new results with the old
    // file, progress or report. The total was summed above because the sources are moved away
    // here.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results = std::move(results);
    m_sources = std::move(sources);
    m_file = file;
    m_phase = "running";
    m_cancel = false;
    m_current = -1;
    m_done = 0;
    m_total = total;
    m_pdf.clear();
    m_junit.clear();
    m_json.clear();
    m_pdfError.clear();
  }
  // Started last: the runner reads the results and sources at once.
  m_runner = std::thread([this] { Run(); });
  return true;
}

// Plays one step, waits for its time, a cancel or the output's end, then stops it and records the
// evidence. A failed check of the evidence alone still returns true, so the plan goes on; a
// refused start, a cancel or a lost device returns false.
bool PanelPlan::PlayStep(size_t n) {
  StepResult& step = m_results->steps[n];
  const PlanStep& planStep = *step.step;
  const StepSource& source = m_sources[n];
  PlayRequest request;
  request.source = planStep.source;
  request.start = static_cast<long>(planStep.start);
  request.client = "plan";
  request.fromPlan = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before Play so that a page already shows this step while it loads; m_stepBegun is set
    // again once it plays.
    m_current = static_cast<int>(n);
    m_stepBegun = Clock::now();
  }
  Refusal refusal;
  if (!m_control.Play(request, refusal)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    step.Add("run", false, refusal.message);
    m_results->end = "stopped: step " + std::to_string(n + 1) + " did not start";
    return false;
  }
  // Taken after Play returns, so loading time counts towards the gap and not towards the step.
  const Clock::time_point begun = Clock::now();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    step.started = true;
    m_stepBegun = begun;
    if (n > 0 && m_lastEnd != Clock::time_point{}) {
      // The operator's time at the check is taken off. If the last step ended at 10.0 s, its check
      // took 4 s and this step began at 14.6 s, the gap is 0.6 s.
      step.gapBefore =
          std::chrono::duration<double>(begun - m_lastEnd).count() - m_operatorSeconds;
      m_results->largestGap = std::max(m_results->largestGap, step.gapBefore);
    }
  }
  // Cleared after step 0 too, so a time left by an earlier run's last check is not taken off a gap
  // of this run.
  m_operatorSeconds = 0;
  // A step starting at 50 s for 10 s in a 60 s record plays to the end; the small tolerance
  // absorbs rounding. A recordSeconds of 0 never counts as reaching an end.
  const bool toEnd = source.recordSeconds > 0 &&
                     planStep.start + step.seconds >= source.recordSeconds - 1e-6;
  // A 10 s step is due after 15 s when it should report its record's end, otherwise after 10.05 s.
  const Clock::time_point due =
      begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                  step.seconds + (toEnd ? kEndGraceSeconds : kStopMarginSeconds)));
  bool cancelled = false, ended = false;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (Clock::now() < due) {
      if (m_cancel) {
        cancelled = true;
        break;
      }
      // Output takes the state lock, and the plan lock is not held across such calls. A cancel
      // signalled in this window is not lost: m_cancel is tested again after at most one poll
      // period.
      lock.unlock();
      ended = !m_state.Output().playing;
      lock.lock();
      if (ended) break;
      m_changed.wait_for(lock, kPollPeriod);
    }
  }
  m_lastEnd = Clock::now();  // the stop's own time is part of the gap
  // Stopped before the facts are read below, so that they describe the finished output.
  m_control.Stop();
  OutputFacts output;
  // The report's strip of a step is its first page, as `rheo run` draws it.
  LeadSamples strip = m_state.Played(kStripSeconds, output, true);
  const bool lost = output.end == "lost" || !m_state.Device().connected;
  const unsigned long long starved = GetDeviceUnderruns();
  // For example, 10 s at a rate of 500 plan 5000 samples, against which the reported count is
  // judged.
  const long long planned = std::llround(step.seconds * source.rate);
  std::lock_guard<std::mutex> lock(m_mutex);
  step.plannedSamples = planned;
  step.strip.swap(strip);
  step.playedSeconds = source.rate > 0 ? static_cast<double>(output.samples) / source.rate : 0;
  AddPlayEvidence(step, output.samples, planned, output.clipping);
  if (starved > 0)
    step.Add("device", false, std::to_string(starved) + " underruns reported by the device");
  // Adds the planned time even when the step was cut short, in the same unit as m_total.
  m_done += step.seconds;
  // Tested before the loss, so a run that was both cancelled and lost is reported as cancelled.
  if (cancelled) {
    step.Add("run", false, "stopped from the panel");
    m_results->end = "stopped from the panel during step " + std::to_string(n + 1);
    return false;
  }
  if (lost) {
    step.Add("run", false, m_results->node + " was lost while the step played");
    m_results->end = "device lost during step " + std::to_string(n + 1);
    return false;
  }
  if (ended && !toEnd) step.Add("run", false, "the output ended before the step's time");
  if (toEnd && !ended)
    step.Add("run", false, "the record's end was not reported within " +
                               PlanNumber(kEndGraceSeconds) + " s of its time");
  return true;
}

// Phase and answer are reset under the same lock as the wait, so Answer cannot get in before the
// old answer is cleared. The wait has no time limit: only an answer or a cancel ends it, and an
// answer already given wins over a cancel.
bool PanelPlan::AskCheck(size_t n) {
  const Clock::time_point asked = Clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_phase = "asking";
  m_answered = false;
  m_answer.clear();
  m_changed.wait(lock, [&] { return m_answered || m_cancel; });
  StepResult& step = m_results->steps[n];
  if (!m_answered) {
    step.Add("check", false, step.step->check.ask + ": no answer (the run was stopped)");
    m_results->end = "stopped from the panel at the check of step " + std::to_string(n + 1);
    return false;
  }
  AddCheckEvidence(step, step.step->check, m_answer);
  // Kept for the next PlayStep, which takes it off the gap.
  m_operatorSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
  m_phase = "running";
  return true;
}

void PanelPlan::Run() {
  const size_t steps = m_results->steps.size();
  for (size_t n = 0; n < steps; ++n) {
    if (!PlayStep(n)) break;
    if (m_results->steps[n].step->check.Present() && !AskCheck(n)) break;
  }
  // Released before the report is drawn, so clients can play again meanwhile.
  m_control.ReleaseFromPlan();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Done under the lock because View may be reading these steps; steps that never ran are
    // decided as well.
    for (StepResult& step : m_results->steps) step.Decide();
  }
  // Only this thread writes the results; the pages read them under the lock meanwhile.
  std::string junit = RenderJunit(*m_results), json = RenderResultsJson(*m_results), pdf, error;
  // An empty PDF is how Download recognises a failed drawing; the other two files stay available.
  if (!RenderReportPdf(*m_results, pdf, error)) pdf.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_junit.swap(junit);
  m_json.swap(json);
  m_pdf.swap(pdf);
  m_pdfError = error;
  m_current = -1;
  // Set in the same locked block as the files, so Download sees "done" only with all of them in
  // place. Until then Start refuses a new run.
  m_phase = "done";
}

bool PanelPlan::Answer(int step, const std::string& answer, Refusal& refusal) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The phase stays "asking" until the runner wakes, so m_answered is what refuses a second answer
  // in between.
  if (m_phase != "asking" || m_answered) {
    refusal = {409, "no check is being asked now."};
    return false;
  }
  // Clients count from 1 and m_current from 0. The test stops a page still showing an earlier step
  // from answering this one.
  if (step != m_current + 1) {
    refusal = {409, "step " + std::to_string(m_current + 1) + "'s check is being asked, not step " +
                        std::to_string(step) + "'s."};
    return false;
  }
  const PlanCheck& check = m_results->steps[m_current].step->check;
  std::string trimmed = answer;
  // Text of blanks only gives npos here, which erases it all; the next line then erases from 0 and
  // the length test refuses it.
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  double value = 0;
  if (trimmed.empty() || trimmed.size() > kLongestAnswer) {
    refusal = {400, "an answer is 1 to " + std::to_string(kLongestAnswer) + " characters."};
    return false;
  }
  // Refused here, while the client can still correct it; the runner keeps waiting.
  if (check.numeric && !ReadNumber(trimmed, value)) {
    refusal = {400, "step " + std::to_string(step) + "'s check expects a number, not '" +
                        trimmed + "'."};
    return false;
  }
  m_answer = trimmed;
  m_answered = true;
  m_changed.notify_all();
  return true;
}

// Only raises the flag and wakes the runner, which stops the output itself. Without a run it has
// no effect, as Start clears the flag.
void PanelPlan::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancel = true;
  m_changed.notify_all();
}

// Waits for a Start in progress, then cancels whatever it began. The plan lock is released before
// the join because the runner needs it to finish; holding it would deadlock. A second call finds
// nothing to join.
void PanelPlan::Close() {
  std::lock_guard<std::mutex> start(m_startMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cancel = true;
    m_changed.notify_all();
  }
  if (m_runner.joinable()) m_runner.join();
}

// The caller must hold the plan lock, and view.results is valid only that long. stepElapsed stays
// 0 while a check is asked.
PlanView PanelPlan::ViewLocked() const {
  PlanView view;
  view.phase = m_phase;
  view.file = m_file;
  view.results = m_results.get();
  view.current = m_current;
  if (m_phase == "running" && m_current >= 0)
    view.stepElapsed = std::chrono::duration<double>(Clock::now() - m_stepBegun).count();
  view.doneSeconds = m_done;
  view.totalSeconds = m_total;
  return view;
}

bool PanelPlan::Download(const std::string& name, std::string& body, std::string& type,
                         Refusal& refusal) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Starting a new run also withdraws the previous run's files.
  if (m_phase != "done") {
    refusal = {409, "no test plan has finished yet; its files come at its end."};
    return false;
  }
  if (name == "report.pdf") {
    if (m_pdf.empty()) {
      refusal = {409, "the report could not be drawn: " + m_pdfError};
      return false;
    }
    body = m_pdf;
    type = "application/pdf";
  } else if (name == "results.xml") {
    body = m_junit;
    type = "application/xml";
  } else {
    // Any name other than the two above gets the JSON.
    body = m_json;
    type = "application/json";
  }
  return true;
}
