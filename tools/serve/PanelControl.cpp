// Play, stop and noise for the panel, and the library callbacks that feed its state.
#include "PanelControl.h"

#include <rheo/describe.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "DeviceSession.h"
#include "LeadMap.h"
#include "PanelTerms.h"
#include "ShownText.h"
#include "Source.h"
#include "SourceLoader.h"
#include "TimeText.h"

namespace {

// How long a stop waits for the dispatcher to hand over the output's closing report.
constexpr std::chrono::milliseconds kClosingReportWait{500};

// The library's callbacks carry no context: they reach the one panel through these.
std::atomic<PanelState*> g_state{nullptr};
std::atomic<PanelControl*> g_control{nullptr};
std::string g_node;  // written by Attach before the callback that reads it is installed

DeviceFacts ReadFacts() {
  DeviceFacts facts;
  facts.node = g_node;
  facts.serialNumber = RHEOGetSerialNumber();
  MODEL_INFORMATION names = {};
  RHEOGetDeviceInformation(&names);
  facts.model.assign(names.szModel, strnlen(names.szModel, sizeof names.szModel));
  MODEL_INFORMATION_EX model = {};
  if (GetModelInfo(&model)) facts.modelNumber = static_cast<unsigned char>(model.szModelCode[2]);
  facts.dacBits = DacBitsOfConnectedDevice();
  if (facts.dacBits != 16) {
    facts.calibrationFile = CalibrationDirectory() + "/RHEO_DAC" + facts.serialNumber + ".txt";
    facts.calibrationFound = access(facts.calibrationFile.c_str(), R_OK) == 0;
  }
  return facts;
}

// Connection thread: exports other than RHEOFree may be called here.
void OnConnection(bool connected) {
  PanelState* state = g_state.load();
  if (state == nullptr) return;
  if (connected) {
    state->DeviceConnected(ReadFacts());
    PanelControl::WakeResume();
  } else {
    state->DeviceLost();
  }
}

// Dispatcher thread.
void OnLeads(double outputTime, double recordTime, double* values, bool last) {
  PanelState* state = g_state.load();
  // This callback may call exports: the loop of a counted play is switched off from here.
  if (state != nullptr && state->Reported(outputTime, recordTime, values, last))
    RHEOEnableLoop(false);
}

// Playback reader thread: it may not stop the output or load, and does neither.
void OnDelay(int delay) {
  if (PanelState* state = g_state.load()) state->Delay(delay);
}

const char* FileKindName(Source::Kind kind) {
  switch (kind) {
    case Source::Kind::Mit: return "mit";
    case Source::Kind::Aha: return "aha";
    case Source::Kind::Cse: return "cse";
    case Source::Kind::Native: return "native";
    case Source::Kind::Edf: return "edf";
    default: return nullptr;
  }
}

}  // namespace

PanelControl::PanelControl(PanelState& state, const RecordFolder& folder)
    : m_state(state), m_folder(folder) {
  g_state = &state;
  // Their lengths, from the library's own load of each: nothing plays yet.
  for (int index = 0; const char* name = RHEOGetBuiltinRecordName(index); ++index) {
    BuiltinRecord record;
    record.name = name;
    record.group = record.name.rfind("MA1_", 0) == 0 ? "CSE" : "CTS";
    if (ECG_HEADER* header = RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(index),
                                                     CTSCSE_Noise_None)) {
      if (header->SamplingFrequency > 0)
        record.seconds = static_cast<double>(header->NumberOfSamples) / header->SamplingFrequency;
      RHEOFreeECGHeader(header);
    }
    m_builtins.push_back(record);
  }
  g_control = this;
  m_resumeThread = std::thread(&PanelControl::ResumeLoop, this);
}

PanelControl::~PanelControl() { Close(); }

void PanelControl::Attach(const std::string& node) {
  g_node = node;
  RHEOInit(OnConnection);
  m_state.DeviceConnected(ReadFacts());
}

void PanelControl::WakeResume() {
  PanelControl* control = g_control.load();
  if (control == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(control->m_resumeMutex);
    control->m_resumeDue = true;
  }
  control->m_resumeWake.notify_one();
}

void PanelControl::ResumeLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_resumeMutex);
      m_resumeWake.wait(lock, [this] { return m_resumeQuit || m_resumeDue; });
      if (m_resumeQuit) return;
      m_resumeDue = false;
    }
    ResumeLostRun();
  }
}

void PanelControl::ResumeLostRun() {
  if (!m_state.ResumeLoop()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  LostRun lost;
  // Only the looping run the loss cut off, if nothing has been started since (which forgets it).
  if (m_closed || m_heldForPlan || !m_state.LastLostRun(lost) || !lost.loop ||
      lost.client == "plan" || m_lastPlayed.source != lost.source)
    return;
  PlayRequest request = m_lastPlayed;
  if (request.loops > 0) {
    request.loops -= lost.loops;
    if (request.loops <= 0) return;
  }
  // The device starts at whole seconds of the record: the second the run was in.
  const double at = lost.seconds > 0 ? std::fmod(lost.recordTime, lost.seconds) : 0;
  request.start = static_cast<long>(std::floor(at));
  request.client = lost.client + " (resumed)";
  Refusal refusal;
  PlayLocked(request, refusal);  // a refusal leaves the lost run shown, as it was
}

void PanelControl::Close() {
  g_control = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_resumeMutex);
    m_resumeQuit = true;
  }
  m_resumeWake.notify_one();
  if (m_resumeThread.joinable()) m_resumeThread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;
  StopOutput();
  RHEOEnableLoop(false);
  // Callbacks may still come until the library is freed; they find no panel.
  RHEOInit(nullptr);
  g_state = nullptr;
  m_closed = true;
}

bool PanelControl::FileSourceText(const std::string& text, std::string& loadable,
                                  Refusal& refusal) const {
  Source source;
  std::string error;
  if (!ParseSource(text, source, error)) {
    refusal = {400, error};
    return false;
  }
  loadable = text;
  const char* kind = FileKindName(source.kind);
  if (kind == nullptr) return true;  // built-in or generated: no file
  if (source.byName) {
    refusal = {400, "'" + text + "' is a record name; name a file of the records folder by its "
                    "path there, such as mit:100s.hea."};
    return false;
  }
  std::string relative, path;
  if (!ReadShownName(source.path, relative)) {
    refusal = {400, "in '" + text + "' a backslash starts no \\xNN; the panel names a file's "
                    "bytes that are not UTF-8, and a backslash, in that form."};
    return false;
  }
  if (!m_folder.Resolve(relative, path, error) ||
      (source.kind == Source::Kind::Mit && !m_folder.ResolveSignalFiles(relative, path, error))) {
    refusal = {403, error};
    return false;
  }
  loadable = std::string(kind) + ":" + path;
  return true;
}

// With the control lock held: loads what request names into loaded.
bool PanelControl::Load(const PlayRequest& request, LoadedSource& loaded, Refusal& refusal) {
  std::string loadable, error;
  if (!FileSourceText(request.source, loadable, refusal)) return false;
  bool done = false;
  if (!request.noiseRecord.empty()) {
    std::string noise;
    if (!FileSourceText(request.noiseRecord, noise, refusal)) return false;
    Source signalSource, noiseSource;
    ParseSource(request.source, signalSource, error);
    ParseSource(request.noiseRecord, noiseSource, error);
    if (signalSource.kind != Source::Kind::Mit || noiseSource.kind != Source::Kind::Mit) {
      refusal = {400, "the noise stress test mixes a WFDB record of the folder into another; '" +
                          request.source + "' and '" + request.noiseRecord + "' must both be one."};
      return false;
    }
    done = LoadNoiseTestMix(loadable.substr(4), noise.substr(4), request.snr, loaded, error);
  } else {
    done = LoadSource(loadable, loaded, error, request.map);
  }
  if (!done) {
    refusal = {loaded.badForm ? 400 : 422, InPanelTerms(error, m_folder)};
    return false;
  }
  return true;
}

bool PanelControl::Play(const PlayRequest& request, Refusal& refusal) {
  // What the request names is refused first, whatever the device's state.
  std::string loadable;
  if (!FileSourceText(request.source, loadable, refusal) ||
      (!request.noiseRecord.empty() && !FileSourceText(request.noiseRecord, loadable, refusal)))
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return PlayLocked(request, refusal);
}

bool PanelControl::PlayLocked(const PlayRequest& request, Refusal& refusal) {
  if (m_closed) {
    refusal = {503, "the server is stopping; the device is closed."};
    return false;
  }
  if (m_heldForPlan && !request.fromPlan) {
    refusal = {409, "a test plan is running; stop it first."};
    return false;
  }
  if (!m_state.Device().connected) {
    refusal = {409, "no simulator is connected."};
    return false;
  }
  StopOutput();
  auto loaded = std::make_unique<LoadedSource>();
  if (!Load(request, *loaded, refusal)) return false;
  if (const std::string past = StartPastEnd(*loaded, static_cast<double>(request.start));
      !past.empty()) {
    refusal = {400, InPanelTerms(past, m_folder)};
    return false;
  }
  OutputFacts facts;
  facts.source = request.source;
  // A count of 1 plays the record once; a count needs the loop.
  facts.loop = request.loop && request.loops != 1;
  facts.loopLimit = request.loop ? request.loops : 0;
  facts.start = static_cast<int>(request.start);
  facts.title = request.source + " from " + FormatTime(static_cast<double>(request.start));
  if (!request.noiseRecord.empty()) {
    facts.noiseTest = request.noiseRecord + " at " + std::to_string(request.snr) + " dB";
    facts.title += " with " + facts.noiseTest;
  }
  facts.seconds = loaded->seconds;
  facts.coverage = loaded->coverage;
  facts.notice = loaded->notice;
  facts.mapping = loaded->mapping;
  facts.rate = loaded->rate;
  facts.client = request.client;
  facts.clipping = OutputClipping(loaded->stage);
  facts.noise = loaded->source.kind == Source::Kind::Builtin && !loaded->source.noise.empty();
  m_loaded = std::move(loaded);
  m_lastPlayed = request;
  RHEOEnableLoop(facts.loop);
  m_state.OutputStarted(facts);
  if (!RHEOOutputWaveform(static_cast<int>(request.start), OnLeads, OnDelay)) {
    m_state.OutputStopped("failed");
    refusal = {409, "the simulator did not start playing '" + request.source + "'."};
    return false;
  }
  return true;
}

bool PanelControl::Inspect(const std::string& source, const std::string& map, MappingView& view,
                           Refusal& refusal) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) {
    refusal = {503, "the server is stopping; the device is closed."};
    return false;
  }
  if (m_heldForPlan) {
    refusal = {409, "a test plan is running; its steps are loaded, not this record."};
    return false;
  }
  if (m_state.Output().playing) {
    refusal = {409, "something is playing; reading a record's lead mapping loads it, which would "
                    "stop the output. Stop first."};
    return false;
  }
  PlayRequest request;
  request.source = source;
  request.map = map;
  LoadedSource loaded;
  if (!Load(request, loaded, refusal)) return false;
  if (loaded.header == nullptr) {
    refusal = {400, "'" + source + "' is generated: it has no signals to map."};
    return false;
  }
  for (long n = 0; n < loaded.header->NumberOfSignals; ++n) {
    const ECG_LEAD_MAPPING& lead = loaded.header->Leads[n];
    view.signals.push_back({std::string(lead.Label, strnlen(lead.Label, sizeof lead.Label)),
                            OutputName(lead.Mapping)});
  }
  view.coverage = loaded.coverage;
  view.description = loaded.mapping;
  return true;
}

bool PanelControl::HoldForPlan() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_heldForPlan) return false;
  m_heldForPlan = true;
  return true;
}

void PanelControl::ReleaseFromPlan() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_heldForPlan = false;
}

void PanelControl::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;  // stopped when it closed
  StopOutput();
  RHEOEnableLoop(false);
}

void PanelControl::StopOutput() {
  m_state.StopRequested();
  RHEOStopOutput();
  // The closing report of this output must not land on the next one.
  m_state.AwaitEnd(kClosingReportWait);
  m_state.OutputStopped("stopped");
  // What the device counted of the output just stopped, before the next start resets it.
  m_state.LogUnderruns(static_cast<long long>(GetDeviceUnderruns()));
}

void PanelControl::SetNoise(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;
  RHEOEnableNoise(on);
  m_state.SetNoise(on);
}
