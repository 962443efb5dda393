// The streamed samples: windows of a record read ahead of the output's cursors, or on demand for
// a preview.
#include "playback/SampleStream.h"

#include <algorithm>

#include "platform/Thread.h"

namespace {

// At least this many frames a window, and at least a second's: a window is one read, and the
// stream thread wakes once a window. At most kMaxWindowBytes, whatever rate and signal count a
// header claims (down to kFewestWindowFrames).
constexpr uint64_t kMinWindowFrames = 4096;
// This caps the bytes of one read but not absolutely, because kFewestWindowFrames is applied after
// it and wins.
constexpr uint64_t kMaxWindowBytes = uint64_t{4} << 20;
constexpr uint64_t kFewestWindowFrames = 256;

// Twelve signals of codes at 500/s take 24 bytes a frame, so the byte cap allows 174762 frames and
// the window stays at 4096. A header claiming 4000 signals held as values takes 32000 bytes a
// frame; the cap would leave 131 frames, and the floor raises that to 256. No signals count as
// one, so the division never meets zero.
uint64_t WindowFramesOf(SampleStorage storage, int signals, int rate) {
  const uint64_t sampleBytes = storage == SampleStorage::Codes ? sizeof(int16_t) : sizeof(double);
  const uint64_t frameBytes = sampleBytes * static_cast<uint64_t>(signals > 0 ? signals : 1);
  const uint64_t wanted = std::max<uint64_t>(kMinWindowFrames, rate > 0 ? static_cast<uint64_t>(rate) : 0);
  return std::max(kFewestWindowFrames, std::min(wanted, kMaxWindowBytes / frameBytes));
}
// Windows kept read ahead of the play cursor: seconds of play at any rate the device plays.
constexpr int kWindowsAhead = 3;

// The cursor of the calling thread; trivially destructible, so that the library still unloads.
thread_local CSampleCursor* t_pCursor = nullptr;

}  // namespace

// Reads through the innermost cursor living on this thread. Without a cursor, or once the output
// stops and no window comes, the sample reads as 0.0.
double StreamedSampleValue(int j, uint64_t i) {
  CSampleCursor* cursor = t_pCursor;
  const SampleWindow* window = cursor != nullptr ? cursor->At(i) : nullptr;
  return window != nullptr ? window->Value(j, i) : 0.0;
}

// The window count rounds up: 10000 frames in windows of 4096 make 3, the last holding 1808. An
// empty record still counts as one window, so that m_windows - 1 in Start cannot wrap.
// m_windowFrames must stay declared before m_windows, which is computed from it.
CSampleStream::CSampleStream(SampleStorage storage, int signals, uint64_t count, int rate,
                             std::unique_ptr<IRecordReader> player,
                             std::unique_ptr<IRecordReader> previewer)
    : m_storage(storage),
      m_signals(signals),
      m_count(count),
      m_windowFrames(WindowFramesOf(storage, signals, rate)),
      m_windows(count == 0 ? 1 : (count + m_windowFrames - 1) / m_windowFrames),
      m_valueOffsets(static_cast<size_t>(signals), 0.0),
      m_player(std::move(player)),
      m_previewer(std::move(previewer)) {}

CSampleStream::~CSampleStream() {
  BeginStop();
  Stop();
}

void CSampleStream::SetValueOffset(int j, double offset) {
  m_valueOffsets[static_cast<size_t>(j)] = offset;
}

// Runs without m_mutex, so it may touch only the constants, the offsets and the reader it is
// given. A window past the end gets 0 frames and never reaches the reader.
std::shared_ptr<SampleWindow> CSampleStream::ReadWindow(IRecordReader& reader, uint64_t window) {
  auto read = std::make_shared<SampleWindow>();
  read->first = window * m_windowFrames;
  read->frames = static_cast<uint32_t>(
      read->first < m_count ? std::min(m_windowFrames, m_count - read->first) : 0);
  read->signals = m_signals;
  read->codes = m_storage == SampleStorage::Codes;
  const size_t samples = static_cast<size_t>(read->frames) * static_cast<size_t>(m_signals);
  if (read->codes) read->code.assign(samples, 0);
  else read->value.assign(samples, 0.0);
  if (read->frames > 0) reader.Read(*read);
  if (!read->codes) {
    // As the whole-record load subtracts a large offset from every stored value.
    for (size_t at = 0; at < samples; ++at)
      read->value[at] -= m_valueOffsets[at % static_cast<size_t>(m_signals)];
  }
  return read;
}

// With 8 windows, play at 5 and the start at 2, the list opens 5, 6, 7, 2, then 2, 3 for the
// start. Repeats do no harm, since the list is only searched. It names at most nine windows, which
// bounds what the stream holds.
std::vector<uint64_t> CSampleStream::Wanted() const {
  const uint64_t play = m_cursor[static_cast<int>(Role::Play)];
  const uint64_t signal = m_cursor[static_cast<int>(Role::Signal)];
  std::vector<uint64_t> wanted{play};
  for (uint64_t w = play, n = 0; n < kWindowsAhead; ++n) wanted.push_back(w = After(w));
  wanted.push_back(m_startWindow);
  wanted.push_back(After(m_startWindow));
  wanted.push_back(signal);
  wanted.push_back(After(signal));
  if (play > 0) wanted.push_back(play - 1);  // a packet rebuilt at a request may start in it
  return wanted;
}

bool CSampleStream::Start(uint64_t startIndex) {
  BeginStop();
  Stop();
  // A start index past the end falls back to the last window.
  const uint64_t start = std::min(startIndex / m_windowFrames, m_windows - 1);
  std::map<uint64_t, std::shared_ptr<const SampleWindow>> first;
  // The player's reader may be used on this thread only because Stop has joined the stream thread.
  first[start] = ReadWindow(*m_player, start);
  if (After(start) != start) first[After(start)] = ReadWindow(*m_player, After(start));
  {
    // The cursors must point at the start before the thread runs, or its first round would drop
    // the windows just read. m_stopping must be false by then too, or the thread would end at
    // once.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = std::move(first);
    m_startWindow = start;
    m_cursor[0] = m_cursor[1] = start;
    m_stopping = false;
  }
  if (!CreateThread(&m_hThread, StreamThread, this)) {
    // A zero handle keeps Stop from joining a thread that never started, and setting the stop flag
    // again makes OutputWindow return null instead of waiting forever.
    m_hThread = 0;
    BeginStop();
    return false;
  }
  SetThreadName(m_hThread, "rheo-stream");
  return true;
}

// Setting the flag under the lock means no waiter can test it and then miss the wake-up. It does
// not interrupt a file read in progress; Stop waits for that.
void CSampleStream::BeginStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wanted.notify_all();
  m_read.notify_all();
}

// BeginStop must come first, or the join would wait on a thread that has no reason to end. Windows
// still held by a cursor outlive the clear through their shared pointers.
void CSampleStream::Stop() {
  if (m_hThread != 0) JoinThread(m_hThread);
  m_hThread = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held.clear();
}

void* CSampleStream::StreamThread(void* self) {
  auto& stream = *static_cast<CSampleStream*>(self);
  std::unique_lock<std::mutex> lock(stream.m_mutex);
  while (!stream.m_stopping) {
    // Worked out anew each round, because the cursors may have moved while the lock was released
    // for a read.
    const std::vector<uint64_t> wanted = stream.Wanted();
    std::erase_if(stream.m_held, [&](const auto& held) {
      return std::find(wanted.begin(), wanted.end(), held.first) == wanted.end();
    });
    const auto missing = std::find_if(wanted.begin(), wanted.end(),
                                      [&](uint64_t w) { return stream.m_held.count(w) == 0; });
    if (missing == wanted.end()) {
      stream.m_wanted.wait(lock);
      continue;
    }
    const uint64_t window = *missing;
    // Released for the read, so that the output threads can go on taking windows already held.
    lock.unlock();
    std::shared_ptr<const SampleWindow> read = stream.ReadWindow(*stream.m_player, window);
    lock.lock();
    stream.m_held[window] = std::move(read);
    // Wakes all, since the play and output-signal threads may be waiting for different windows.
    stream.m_read.notify_all();
  }
  return nullptr;
}

// Moving the cursor puts the window on the wanted list, which is what gets it read and keeps it
// from being dropped during the wait. So each role belongs to one thread.
std::shared_ptr<const SampleWindow> CSampleStream::OutputWindow(uint64_t i, Role role) {
  const uint64_t window = i / m_windowFrames;
  std::unique_lock<std::mutex> lock(m_mutex);
  uint64_t& cursor = m_cursor[static_cast<int>(role)];
  if (cursor != window) {
    cursor = window;
    m_wanted.notify_one();
  }
  for (;;) {
    const auto held = m_held.find(window);
    // Looked up before the stop flag, so a window already held is still handed out during a stop.
    if (held != m_held.end()) return held->second;
    if (m_stopping) return nullptr;
    m_read.wait(lock);
  }
}

// Reads the files at every call and keeps nothing; the cursor's kept window is what spares
// repeated reads.
std::shared_ptr<const SampleWindow> CSampleStream::PreviewWindow(uint64_t i) {
  return ReadWindow(*m_previewer, i / m_windowFrames);
}

uint64_t CSampleStream::HeldBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t bytes = 0;
  for (const auto& held : m_held)
    bytes += held.second->code.size() * sizeof(int16_t) + held.second->value.size() * sizeof(double);
  return bytes;
}

uint64_t CSampleStream::FramesRead() { return m_player->FramesRead() + m_previewer->FramesRead(); }

// Cursors on a thread nest: each remembers the one it hides and restores it at its end, so they
// must be destroyed on the same thread in reverse order.
CSampleCursor::CSampleCursor(CSampleStream* stream, const CSampleStream::Role* role,
                             std::shared_ptr<const SampleWindow>* kept)
    : m_stream(stream), m_output(role != nullptr), m_kept(kept), m_previous(t_pCursor) {
  if (role != nullptr) m_role = *role;
  if (kept != nullptr) m_window = *kept;
  t_pCursor = this;
}

CSampleCursor::~CSampleCursor() {
  if (m_kept != nullptr) *m_kept = m_window;
  t_pCursor = m_previous;
}

const SampleWindow* CSampleCursor::At(uint64_t i) {
  if (m_window != nullptr && m_window->Holds(i)) return m_window.get();
  if (m_stream == nullptr) return nullptr;
  m_window = m_output ? m_stream->OutputWindow(i, m_role) : m_stream->PreviewWindow(i);
  // An index past the record's end yields an empty window, which this check turns into null.
  return m_window != nullptr && m_window->Holds(i) ? m_window.get() : nullptr;
}
