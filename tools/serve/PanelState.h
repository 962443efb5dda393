// What the panel knows of the device and its output, shared by the library's threads (connection,
// dispatcher, playback reader) and the HTTP threads. The library's callbacks write it, the HTTP
// handlers read it; nothing here calls the library, so the state lock is never held across a
// library call and a callback never waits on an HTTP client.
#ifndef RHEO_SERVE_PANEL_STATE_H
#define RHEO_SERVE_PANEL_STATE_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "LeadCoverage.h"
#include "LeadSamples.h"
#include "OutputRange.h"

// The device as last identified, read on the connection thread when it reports a connection.
struct DeviceFacts {
  bool connected = false;
  std::string node;
  std::string serialNumber;
  std::string model;
  int modelNumber = -1;  // -1: no hardware-information block
  int dacBits = 12;
  std::string calibrationFile;  // empty for a 16-bit DAC, which takes no calibration
  bool calibrationFound = false;
  long connects = 0, losses = 0;
  double lostUnix = 0;  // wall-clock time of the last loss; 0 before one
};

// The run a loss cut off (the device went, or stopped asking for data): what played and where.
struct LostRun {
  std::string source, client;
  double outputTime = 0, recordTime = 0, seconds = 0;
  bool loop = false;
  long loopLimit = 0, loops = 0;
  double lostUnix = 0;
  long connects = 0;  // the device's connections when it was lost: a later one brought it back
};

// One reported sample: its place in the run of reports since the server started.
struct ReportedSample {
  double outputTime = 0, recordTime = 0;
  std::array<double, kLeadCount> mv{};
};

struct OutputFacts {
  bool playing = false;
  std::string source;  // as the client named it
  std::string title;   // for a strip: the source and the start
  bool loop = false;
  long loopLimit = 0;   // plays of the record in all, 0 for no limit
  bool noise = false;
  int start = 0;
  double outputTime = 0, recordTime = 0, seconds = 0;  // seconds: 0 for a generated waveform
  long loops = 0;
  std::string end;  // "", "ended", "stopped", "lost", "failed"
  bool stopping = false;  // a stop was asked for: the closing report means "stopped"
  int lastDelay = 0;
  long delayReports = 0;
  LeadCoverage coverage = LeadCoverage::All();
  std::string notice;  // signals of the record not read (a signal file missing), else empty
  std::string mapping;  // which signal drives which output (a WFDB or EDF record), else empty
  std::string noiseTest;  // "MA record nstdb/ma.hea at 6 dB" for a noise stress test, else empty
  int rate = 0;         // samples per second
  std::string client;   // who started it: the client's address, "plan" for a plan's step
  long long samples = 0;  // reported so far
  OutputClipping clipping;  // of the samples reported, against the output's own stage
};

// One output in the run log (the form of `rheo play --log`, and who started it).
struct LoggedOutput {
  std::string source, client, end;
  double start = 0;         // s into the record
  int rate = 0;
  double firstSampleUnix = 0;  // wall-clock time of the first sample played; 0 before any
  long long samples = 0;
  long long underruns = -1;  // the device's count at the output's stop; -1 until then
};

class PanelState {
 public:
  // How many samples are kept for the stream and the strip: 60 s at 1000 samples/s.
  static constexpr size_t kKeptSamples = 60000;

  // From the library's callbacks.
  void DeviceConnected(const DeviceFacts& facts);
  void DeviceLost();
  // True once, when the last of loopLimit plays has begun: the caller then switches the
  // library's loop off, so that the output ends at the record's end.
  bool Reported(double outputTime, double recordTime, const double* values, bool last);
  void Delay(int delay);

  // From the control requests, which are serialised by their own lock taken before this one.
  void OutputStarted(const OutputFacts& facts);
  // Before RHEOStopOutput: the closing report that follows is the stop's.
  void StopRequested();
  // Waits up to wait for the output's closing report (true when it came or none was due).
  bool AwaitEnd(std::chrono::milliseconds wait);
  void OutputStopped(const char* end);
  void SetNoise(bool on);

  // The run the last loss cut off, until the next output starts; false when there is none.
  bool LastLostRun(LostRun& run) const;
  // Whether a looping run cut off by a loss plays on from where it was after a replug.
  void SetResumeLoop(bool on);
  bool ResumeLoop() const;

  DeviceFacts Device() const;
  OutputFacts Output() const;

  // The samples reported from index on (at most limit), and in next the index after them. An
  // index that fell out of the kept stretch resumes at its oldest sample. Waits up to wait for
  // the first one; returns at once after Shutdown.
  std::deque<ReportedSample> SamplesFrom(uint64_t index, size_t limit,
                                         std::chrono::milliseconds wait, uint64_t& next);
  // The index the next report will get: where a new stream starts.
  uint64_t NextIndex() const;
  // What the last output played, at most the last seconds of it (the first with fromStart),
  // timed by output time.
  LeadSamples Played(double seconds, OutputFacts& output, bool fromStart = false) const;

  // The run log, oldest first (at most kLoggedOutputs), and setting the underruns the device
  // counted for the last output, read after its stop.
  std::deque<LoggedOutput> Log() const;
  void LogUnderruns(long long underruns);
  static constexpr size_t kLoggedOutputs = 10000;

  void Shutdown();
  bool ShuttingDown() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_reported;
  DeviceFacts m_device;
  OutputFacts m_output;
  std::deque<ReportedSample> m_samples;  // the last kKeptSamples reports
  uint64_t m_firstIndex = 0;             // index of m_samples.front()
  uint64_t m_outputFirstIndex = 0;       // index of the current output's first report
  std::deque<LoggedOutput> m_log;        // the last entry is the current or last output
  bool m_shutdown = false;
  bool m_hasLostRun = false;
  LostRun m_lostRun;
  bool m_resumeLoop = false;

  void NoteLostRun();  // with the lock held, as the output ends "lost"
};

#endif  // RHEO_SERVE_PANEL_STATE_H
