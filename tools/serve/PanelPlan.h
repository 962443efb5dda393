// The panel's "Run plan": a test plan of the records folder played step after step through the
// panel's control (so the page's trace shows each step), each check asked in the page and
// answered there, and the report, JUnit and JSON of the run kept for download. The run lives in
// the server: a page that reloads mid-run finds it as it is.
//
// Threads: one runner thread per run, owned by PanelPlan and joined by the next Start, by Close
// and by the destructor. The plan lock guards the run's state; it is taken alone, never across a
// call into the control, the panel's state or the library.
#ifndef RHEO_SERVE_PANEL_PLAN_H
#define RHEO_SERVE_PANEL_PLAN_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PanelControl.h"
#include "PanelState.h"
#include "PlanResults.h"
#include "PlanSteps.h"
#include "RecordFolder.h"

// What a page is shown of the run.
struct PlanView {
  std::string phase = "idle";  // "idle", "running", "asking", "done"
  std::string file;            // the plan's path inside the records folder
  const RunResults* results = nullptr;  // valid while the plan lock is held (see View)
  int current = -1;            // the step playing or asked, from 0; -1 for none
  double stepElapsed = 0;      // s of the current step played
  double doneSeconds = 0, totalSeconds = 0;  // the steps' planned time played so far, and all
};

class PanelPlan {
 public:
  PanelPlan(PanelState& state, PanelControl& control, const RecordFolder& folder);
  ~PanelPlan();  // Close
  PanelPlan(const PanelPlan&) = delete;
  PanelPlan& operator=(const PanelPlan&) = delete;

  // Reads the plan file (a path inside the records folder), loads and checks every step's
  // source, stops what plays and starts the run; false with a refusal (the plan's line named).
  // operatorName is needed when the plan's operator is "prompt".
  bool Start(const std::string& file, const std::string& operatorName, Refusal& refusal);
  // The operator's answer to the check now asked (step counted from 1); false with a refusal
  // for another step, no check asked, or an answer not of the check's form.
  bool Answer(int step, const std::string& answer, Refusal& refusal);
  // Ends the run: the step playing is stopped and failed, the rest not run. Returns at once.
  void Cancel();
  // Cancels the run and joins its thread; later Starts are refused.
  void Close();

  // Calls show with the run's view under the plan lock (show must not call back here).
  template <typename Show>
  void View(Show&& show) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    show(ViewLocked());
  }

  // A finished run's files: "report.pdf", "results.xml", "results.json"; false with a refusal.
  bool Download(const std::string& name, std::string& body, std::string& type,
                Refusal& refusal) const;

 private:
  void Run();                    // the runner thread
  bool PlayStep(size_t n);       // false when the run ends at this step
  bool AskCheck(size_t n);       // false when cancelled while waiting
  PlanView ViewLocked() const;

  PanelState& m_state;
  PanelControl& m_control;
  const RecordFolder& m_folder;
  std::thread m_runner;          // touched only by Start and Close, under m_startMutex
  std::mutex m_startMutex;       // serialises Start and Close; taken before the plan lock

  mutable std::mutex m_mutex;    // the plan lock
  std::condition_variable m_changed;
  bool m_closed = false, m_cancel = false;
  std::string m_phase = "idle", m_file;
  std::unique_ptr<RunResults> m_results;  // its steps point into its plan: never copied
  std::vector<StepSource> m_sources;
  int m_current = -1;
  std::chrono::steady_clock::time_point m_stepBegun{};
  double m_done = 0, m_total = 0;
  // For the gap between steps, as `rheo run` measures it on this host: when the last step's time
  // was up, and how long its check took the operator. Runner thread only.
  std::chrono::steady_clock::time_point m_lastEnd{};
  double m_operatorSeconds = 0;
  std::string m_answer;          // given for the step asked
  bool m_answered = false;
  std::string m_pdf, m_junit, m_json, m_pdfError;
};

#endif  // RHEO_SERVE_PANEL_PLAN_H
