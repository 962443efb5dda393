// A record played and previewed from its files a window at a time instead of from whole-record
// buffers (the streamed samples of the waveform state).
//
// The record is cut into windows of WindowFrames() frames (4096 or a second's, at most 4 MiB). While output runs, the stream thread
// (`rheo-stream`, started and joined with the output's threads) keeps the windows the play and
// output-signal threads are about to need: theirs, a few ahead of the play cursor (after the
// last window comes the start position's, for looping) and the start position's two, which are
// read before the start command goes out. The play thread builds each packet in the time the
// device plays the one before; it finds its windows read, and waits only when the files cannot
// keep up. Neither thread reads a file. The preview and the load read their windows on their own
// thread with a reader of their own, under g_CriticalSection.
//
// Lock: m_mutex guards the held windows and the cursors; it is held only to look a window up or
// to put one in, never while a file is read, and nothing is taken under it. It is a leaf after
// the output-signal queue lock in the library's lock order.
#ifndef RHEO_PLAYBACK_SAMPLE_STREAM_H
#define RHEO_PLAYBACK_SAMPLE_STREAM_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/WaveformState.h"

// Frames [first, first + frames) of every signal, frame by frame, as the whole-record buffers
// would hold them: codes (with g_pECGCodeScale) or values in mV.
struct SampleWindow {
  uint64_t first = 0;
  uint32_t frames = 0;
  int signals = 0;
  bool codes = true;
  std::vector<int16_t> code;
  std::vector<double> value;
  bool Holds(uint64_t i) const { return i >= first && i - first < frames; }
  double Value(int j, uint64_t i) const {
    const size_t at = static_cast<size_t>(i - first) * static_cast<size_t>(signals) + static_cast<size_t>(j);
    return codes ? g_pECGCodeScale[j].Value(code[at]) : value[at];
  }
};

// What playback asks of a record's files (implemented by the loaders, which own the record
// library): fill the window's frames, sized by the caller, exactly as the whole-record load
// would have stored them, the value held over a missing sample and the zeros after the files'
// end included. One thread at a time.
class IRecordReader {
 public:
  virtual ~IRecordReader() = default;
  virtual void Read(SampleWindow& window) = 0;
  // Frames read from the files so far, look-backs included (tests, bench).
  virtual uint64_t FramesRead() const = 0;
};

class CSampleStream {
 public:
  enum class Role { Play, Signal };

  // A record of `count` frames of `signals` signals at `rate`; player serves the stream thread,
  // previewer the host threads.
  CSampleStream(SampleStorage storage, int signals, uint64_t count, int rate,
                std::unique_ptr<IRecordReader> player, std::unique_ptr<IRecordReader> previewer);
  ~CSampleStream();
  CSampleStream(const CSampleStream&) = delete;
  CSampleStream& operator=(const CSampleStream&) = delete;

  SampleStorage Storage() const { return m_storage; }
  uint64_t WindowFrames() const { return m_windowFrames; }
  // Subtracted from signal j's values (a record held as values; codes take the scale's offset).
  void SetValueOffset(int j, double offset);

  // The output's side, under the output-control lock. Start reads the windows of the start
  // index and starts the stream thread (false when it cannot be started); BeginStop makes every
  // wait give up; Stop joins the thread and lets the windows go.
  bool Start(uint64_t startIndex);
  void BeginStop();
  void Stop();
  // The window holding frame i for the play or output-signal thread: waits while the stream
  // thread reads it; null once the output stops.
  std::shared_ptr<const SampleWindow> OutputWindow(uint64_t i, Role role);

  // The window holding frame i, read now with the preview reader (host thread, playback lock).
  std::shared_ptr<const SampleWindow> PreviewWindow(uint64_t i);

  // Bytes of the windows the stream holds now, and frames its readers have read (tests, bench).
  uint64_t HeldBytes();
  uint64_t FramesRead();

 private:
  static void* StreamThread(void* self);
  std::shared_ptr<SampleWindow> ReadWindow(IRecordReader& reader, uint64_t window);
  std::vector<uint64_t> Wanted() const;  // in the order they are needed; m_mutex held
  uint64_t After(uint64_t window) const { return window + 1 < m_windows ? window + 1 : m_startWindow; }

  const SampleStorage m_storage;
  const int m_signals;
  const uint64_t m_count;
  const uint64_t m_windowFrames;
  const uint64_t m_windows;
  std::vector<double> m_valueOffsets;  // set at the load, before any output
  std::unique_ptr<IRecordReader> m_player, m_previewer;

  std::mutex m_mutex;
  std::condition_variable m_wanted;  // the stream thread: a cursor moved, or stop
  std::condition_variable m_read;    // the output threads: a window was read, or stop
  std::map<uint64_t, std::shared_ptr<const SampleWindow>> m_held;
  uint64_t m_cursor[2] = {0, 0};
  uint64_t m_startWindow = 0;
  bool m_stopping = true;
  unsigned long m_hThread = 0;
};

// A thread's place in the streamed waveform: while it lives, SampleValue on this thread reads
// the window holding the sample asked for, from the output's stream (role given) or, for a
// preview or a load (no role), read now. Keeps the last window, so a run of samples costs one
// look-up a window.
class CSampleCursor {
 public:
  // kept: a window to start from, and where the last one is left (a preview's batches).
  CSampleCursor(CSampleStream* stream, const CSampleStream::Role* role,
                std::shared_ptr<const SampleWindow>* kept = nullptr);
  ~CSampleCursor();
  CSampleCursor(const CSampleCursor&) = delete;
  CSampleCursor& operator=(const CSampleCursor&) = delete;
  const SampleWindow* At(uint64_t i);

 private:
  CSampleStream* m_stream;
  bool m_output;
  CSampleStream::Role m_role = CSampleStream::Role::Play;
  std::shared_ptr<const SampleWindow> m_window;
  std::shared_ptr<const SampleWindow>* m_kept;
  CSampleCursor* m_previous;
};

#endif  // RHEO_PLAYBACK_SAMPLE_STREAM_H
