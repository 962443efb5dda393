// What the panel does to the device: play a source, stop, switch the noise, and hear the
// library's reports into the PanelState. Control requests are serialised by the control lock,
// which is taken before the state lock and held across the library calls of one request (a load
// and a start, or a stop) so that two clients' requests never interleave; no callback takes it.
// The resume thread (owned here, joined by Close) plays a looping run a loss cut off on again
// after a replug, when the state's setting asks for it; the connection callback only wakes it,
// under the resume lock, which is taken alone.
#ifndef RHEO_SERVE_PANEL_CONTROL_H
#define RHEO_SERVE_PANEL_CONTROL_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LeadCoverage.h"
#include "PanelState.h"
#include "RecordFolder.h"

struct LoadedSource;

// A refused request: the HTTP status (4xx) and the sentence for the client.
struct Refusal {
  int status = 0;
  std::string message;
};

// What to play, as a client asked for it.
struct PlayRequest {
  std::string source;      // a SOURCE, files named inside the records folder
  bool loop = false;
  long loops = 0;          // with loop: plays in all (0: until stopped)
  long start = 0;          // whole seconds into the record
  std::string map;         // "II=MLII,V1=V5" for a WFDB or EDF record, else empty
  std::string noiseRecord; // a WFDB record of the folder mixed into source at snr dB, else empty
  int snr = 0;
  std::string client;      // who asks: the client's address, or "plan"
  bool fromPlan = false;   // a step of the running plan
};

// A built-in record: its name, group ("CTS", "CSE") and length.
struct BuiltinRecord {
  std::string name, group;
  double seconds = 0;
};

// What a record's mapping makes of it, read by loading it (nothing may play meanwhile).
struct MappingView {
  struct Signal {
    std::string label;
    std::string output;  // "II", or empty when it drives none
  };
  std::vector<Signal> signals;
  LeadCoverage coverage = LeadCoverage::All();
  std::string description;  // DescribeMapping
};

class PanelControl {
 public:
  // One PanelControl at a time; nothing is connected until Attach.
  PanelControl(PanelState& state, const RecordFolder& folder);
  ~PanelControl();  // closes it, if not done yet; the caller frees the library afterwards
  PanelControl(const PanelControl&) = delete;
  PanelControl& operator=(const PanelControl&) = delete;

  // Once the session has connected to node: installs the library's connection callback and reads
  // the device's facts into the state (the callback does it again on every reconnection).
  void Attach(const std::string& node);
  // From the connection callback on a reconnection: the resume thread looks at the lost run.
  static void WakeResume();

  // Loads the source and plays it; false with a refusal. While a plan holds the output
  // (HoldForPlan) only its own steps play.
  bool Play(const PlayRequest& request, Refusal& refusal);
  void Stop();
  void SetNoise(bool on);

  // Loads source with map (as Play would) and tells what drives each output; refused while
  // something plays, which the load would stop.
  bool Inspect(const std::string& source, const std::string& map, MappingView& view,
               Refusal& refusal);

  // A SOURCE text of the page as the library loads it: a file named inside the records folder
  // becomes its canonical path. False with a refusal (a path out of the folder, a record name).
  bool FileSourceText(const std::string& text, std::string& loadable, Refusal& refusal) const;

  // A plan reserves the output for its steps (false when one already has it) and frees it.
  bool HoldForPlan();
  void ReleaseFromPlan();

  // Stops the output and detaches the library's callbacks; every later Play, Stop and SetNoise
  // is refused or does nothing, so the library may then be freed while HTTP threads still run.
  void Close();

  // The built-in records, in CTSCSE_Database order (read once, before anything plays).
  const std::vector<BuiltinRecord>& Builtins() const { return m_builtins; }

 private:
  void StopOutput();  // with the control lock held
  bool Load(const PlayRequest& request, LoadedSource& loaded, Refusal& refusal);
  bool PlayLocked(const PlayRequest& request, Refusal& refusal);  // with the control lock held
  void ResumeLoop();       // the resume thread
  void ResumeLostRun();    // on the resume thread, after a reconnection

  PlayRequest m_lastPlayed;  // guarded by the control lock: the request of the last start

  PanelState& m_state;
  const RecordFolder& m_folder;
  std::mutex m_mutex;  // the control lock
  bool m_closed = false;                  // guarded by the control lock
  bool m_heldForPlan = false;             // guarded by the control lock
  std::unique_ptr<LoadedSource> m_loaded;  // what the library plays from; kept while it plays
  std::vector<BuiltinRecord> m_builtins;
  std::mutex m_resumeMutex;  // the resume lock, taken alone
  std::condition_variable m_resumeWake;
  bool m_resumeDue = false, m_resumeQuit = false;  // guarded by the resume lock
  std::thread m_resumeThread;
};

#endif  // RHEO_SERVE_PANEL_CONTROL_H
