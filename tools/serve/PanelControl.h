// What the panel does to the device: play a source, stop, switch the noise, and hear the
// library's reports into the PanelState. Control requests are serialised by the control lock,
// which is taken before the state lock and held across the library calls of one request (a load
// and a start, or a stop) so that two clients' requests never interleave; no callback takes it.
#ifndef RHEO_SERVE_PANEL_CONTROL_H
#define RHEO_SERVE_PANEL_CONTROL_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PanelState.h"
#include "RecordFolder.h"

struct LoadedSource;

// A refused request: the HTTP status (4xx) and the sentence for the client.
struct Refusal {
  int status = 0;
  std::string message;
};

class PanelControl {
 public:
  // node: the node claimed at start. Installs the library's connection callback; one PanelControl
  // at a time.
  PanelControl(PanelState& state, const RecordFolder& folder, const std::string& node);
  ~PanelControl();  // closes it, if not done yet; the caller frees the library afterwards
  PanelControl(const PanelControl&) = delete;
  PanelControl& operator=(const PanelControl&) = delete;

  // Reads the connected device's facts into the state (the connection callback does it again on
  // every reconnection).
  void ReadDevice();

  // Loads source and plays it from start (whole seconds); false with a refusal.
  bool Play(const std::string& source, bool loop, long start, Refusal& refusal);
  void Stop();
  void SetNoise(bool on);

  // Stops the output and detaches the library's callbacks; every later Play, Stop and SetNoise
  // is refused or does nothing, so the library may then be freed while HTTP threads still run.
  void Close();

  // The built-in record names, in CTSCSE_Database order (read once, before anything plays).
  const std::vector<std::string>& BuiltinNames() const { return m_builtinNames; }

 private:
  void StopOutput();  // with the control lock held
  bool FileSourceText(const std::string& text, std::string& loadable, Refusal& refusal) const;

  PanelState& m_state;
  const RecordFolder& m_folder;
  std::mutex m_mutex;  // the control lock
  bool m_closed = false;                  // guarded by the control lock
  std::unique_ptr<LoadedSource> m_loaded;  // what the library plays from; kept while it plays
  std::vector<std::string> m_builtinNames;
};

#endif  // RHEO_SERVE_PANEL_CONTROL_H
