// The panel's shared state; see PanelState.h for who writes what.
#include "PanelState.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The new facts replace everything but the history: the counters and the last loss are saved first
// and put back. After one loss, a reconnection gives connects 2 and losses 1.
void PanelState::DeviceConnected(const DeviceFacts& facts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const long connects = m_device.connects + 1, losses = m_device.losses;
  const double lostUnix = m_device.lostUnix;
  m_device = facts;
  m_device.connected = true;
  m_device.connects = connects;
  m_device.losses = losses;
  m_device.lostUnix = lostUnix;
}

// Called with the state lock held, before m_output is replaced. It copies the connection count as
// it stood at the loss, so a later reconnection shows as a higher count in the device's facts.
void PanelState::NoteLostRun() {
  m_hasLostRun = true;
  m_lostRun.source = m_output.source;
  m_lostRun.client = m_output.client;
  m_lostRun.outputTime = m_output.outputTime;
  m_lostRun.recordTime = m_output.recordTime;
  m_lostRun.seconds = m_output.seconds;
  m_lostRun.loop = m_output.loop;
  m_lostRun.loopLimit = m_output.loopLimit;
  m_lostRun.loops = m_output.loops;
  m_lostRun.lostUnix = UnixNow();
  m_lostRun.connects = m_device.connects;
}

void PanelState::DeviceLost() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A repeated report of the same loss is counted once.
  if (!m_device.connected) return;
  m_device.connected = false;
  ++m_device.losses;
  m_device.lostUnix = UnixNow();
  if (m_output.playing) {
    // With playing cleared, a closing report that arrives later changes nothing and the run is not
    // noted twice.
    m_output.playing = false;
    m_output.end = "lost";
    if (!m_log.empty()) m_log.back().end = "lost";
    NoteLostRun();
  }
}

// Takes one sample, or the closing report when last is set. Returns true once per output at most:
// on the sample that begins the last play of a counted loop.
bool PanelState::Reported(double outputTime, double recordTime, const double* values, bool last) {
  bool lastPlay = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (last) {
      // The library's closing report carries no sample. Only stored data played once ends by
      // itself, at its end; an output that closes anywhere else without a stop was cut off.
      if (m_output.playing) {
        m_output.playing = false;
        m_output.outputTime = outputTime;
        m_output.recordTime = recordTime;  // at the record's end when it played to it
        // In a 60 s record a close at 60 s is "ended" and one at 42.3 s is "lost". A length of 0
        // never counts as ended, and a counted loop can end this way because its loop flag is
        // cleared on the last play.
        const bool atEnd = m_output.seconds > 0 && !m_output.loop &&
                           std::fabs(m_output.recordTime - m_output.seconds) < 1e-6;
        m_output.end = m_output.stopping ? "stopped" : atEnd ? "ended" : "lost";
        if (!m_log.empty()) m_log.back().end = m_output.end;
        if (m_output.end == "lost") NoteLostRun();
      }
    } else {
      // False for the output's first sample, whose record time has no predecessor to be compared
      // with. After that, a record time running backwards means the record began again.
      const bool hasPrevious = m_firstIndex + m_samples.size() > m_outputFirstIndex;
      if (hasPrevious && recordTime < m_output.recordTime) ++m_output.loops;
      // loops counts restarts, so with a limit of 3 this holds once loops reaches 2, as the third
      // play begins. Clearing loop keeps it from holding again.
      if (m_output.loop && m_output.loopLimit > 0 && m_output.loops + 1 >= m_output.loopLimit) {
        m_output.loop = false;  // it now ends at the record's end, as a record played once
        lastPlay = true;
      }
      m_output.outputTime = outputTime;
      m_output.recordTime = recordTime;
      ++m_output.samples;
      // A sample arriving after the output has ended leaves its log entry as it was.
      if (!m_log.empty() && m_output.playing) {
        // The earliest wall-clock time a report implies for the first sample, as `rheo play
        // --log` takes it: the dispatcher's lateness only makes a report's later.
        LoggedOutput& logged = m_log.back();
        const double first = UnixNow() - outputTime;
        if (logged.firstSampleUnix == 0 || first < logged.firstSampleUnix)
          logged.firstSampleUnix = first;
        logged.samples = m_output.samples;
      }
      ReportedSample sample;
      sample.outputTime = outputTime;
      sample.recordTime = recordTime;
      std::copy(values, values + kLeadCount, sample.mv.begin());
      m_output.clipping.Add(sample.mv);
      m_samples.push_back(sample);
      // Dropping the oldest sample moves m_firstIndex on, so a sample keeps its index for as long
      // as it is stored.
      if (m_samples.size() > kKeptSamples) {
        m_samples.pop_front();
        ++m_firstIndex;
      }
    }
  }
  // Signalled for samples and closing reports alike, since SamplesFrom and AwaitEnd wait on the
  // same condition.
  m_reported.notify_all();
  return lastPlay;
}

void PanelState::Delay(int delay) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_output.lastDelay = delay;
  ++m_output.delayReports;
}

// Samples of earlier outputs stay in the queue; m_outputFirstIndex marks where this one's begin.
// Starting anything also forgets the last lost run.
void PanelState::OutputStarted(const OutputFacts& facts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_output = facts;
  m_output.playing = true;
  m_hasLostRun = false;
  m_outputFirstIndex = m_firstIndex + m_samples.size();
  LoggedOutput logged;
  logged.source = facts.source;
  logged.client = facts.client;
  logged.start = facts.start;
  logged.rate = facts.rate;
  m_log.push_back(logged);
  if (m_log.size() > kLoggedOutputs) m_log.pop_front();
}

// Has to come before the output closes: the flag is what makes the closing report read "stopped"
// and not "lost".
void PanelState::StopRequested() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_output.stopping = true;
}

// True at once when nothing plays, false when the output still plays after the wait.
bool PanelState::AwaitEnd(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_reported.wait_for(lock, wait, [&] { return !m_output.playing; });
}

void PanelState::OutputStopped(const char* end) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // If the closing report or a loss came first, the end it recorded stands.
  if (!m_output.playing) return;
  m_output.playing = false;
  m_output.end = end;
  if (!m_log.empty()) m_log.back().end = end;
}

std::deque<LoggedOutput> PanelState::Log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

// Fills the last entry only, and only while it is unset, so it must run before the next
// OutputStarted adds an entry.
void PanelState::LogUnderruns(long long underruns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_log.empty() && m_log.back().underruns < 0) m_log.back().underruns = underruns;
}

void PanelState::SetNoise(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_output.noise = on;
}

// run is left untouched when this returns false.
bool PanelState::LastLostRun(LostRun& run) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_hasLostRun) run = m_lostRun;
  return m_hasLostRun;
}

void PanelState::SetResumeLoop(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_resumeLoop = on;
}

bool PanelState::ResumeLoop() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resumeLoop;
}

DeviceFacts PanelState::Device() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_device;
}

OutputFacts PanelState::Output() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_output;
}

// Waits until there is a sample at index or later, the time is up or the server shuts down. With
// samples 400 to 899 kept, index 100 and limit 200 return 400 to 599 and set next to 600.
std::deque<ReportedSample> PanelState::SamplesFrom(uint64_t index, size_t limit,
                                                   std::chrono::milliseconds wait,
                                                   uint64_t& next) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto end = [&] { return m_firstIndex + m_samples.size(); };
  m_reported.wait_for(lock, wait, [&] { return m_shutdown || end() > index; });
  // An index already dropped moves up to the oldest kept sample, and one past the end moves back
  // to it, which keeps the iterators below in range.
  index = std::min(std::max(index, m_firstIndex), end());
  const uint64_t stop = std::min<uint64_t>(end(), index + limit);
  std::deque<ReportedSample> samples(m_samples.begin() + static_cast<long>(index - m_firstIndex),
                                     m_samples.begin() + static_cast<long>(stop - m_firstIndex));
  next = std::max(index, stop);
  return samples;
}

uint64_t PanelState::NextIndex() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstIndex + m_samples.size();
}

LeadSamples PanelState::Played(double seconds, OutputFacts& output, bool fromStart) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  output = m_output;
  LeadSamples played;
  // Starts at this output's first sample, or at the oldest one kept if that has been dropped.
  const uint64_t first = std::max(m_outputFirstIndex, m_firstIndex);
  for (uint64_t index = first; index < m_firstIndex + m_samples.size(); ++index) {
    const ReportedSample& sample = m_samples[index - m_firstIndex];
    played.push_back({sample.outputTime, sample.mv});
  }
  if (!played.empty() && fromStart) {
    // The end is exclusive: 10 s from time 0 at 500 samples a second keep 5000, the last at 9.998
    // s.
    const double to = played.front().time + seconds;
    std::erase_if(played, [&](const LeadSample& s) { return s.time >= to; });
  } else if (!played.empty()) {
    // Here the start is exclusive: with the newest sample at 30 s, 10 s keep those after 20 s up
    // to 30 s.
    const double from = played.back().time - seconds;
    std::erase_if(played, [&](const LeadSample& s) { return s.time <= from; });
  }
  return played;
}

void PanelState::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock so that a thread between its test and its sleep in SamplesFrom cannot
    // miss the wake-up.
    m_shutdown = true;
  }
  m_reported.notify_all();
}

bool PanelState::ShuttingDown() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shutdown;
}
