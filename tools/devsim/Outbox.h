// What the device has to send, in the order it falls due: replies held back by a reply delay,
// writes cut to a chunk size with a pause between them, and a host that does not read. The device
// thread never blocks on it: what the link cannot take waits for room, and what has waited too
// long is dropped.
#ifndef RHEO_DEVSIM_OUTBOX_H
#define RHEO_DEVSIM_OUTBOX_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "MessageParser.h"

namespace devsim {

class Outbox {
 public:
  // chunk: the most bytes one write may carry (0: no limit); pause: the time between two writes
  // when chunk is set; patience: how long the link may take nothing before the sequence at the
  // front is given up.
  Outbox(size_t chunk, Clock::duration pause, Clock::duration patience);

  // Queues bytes to go out at due (at the earliest now). Sequences never interleave: one that
  // has started goes out whole before the next begins.
  void Push(std::vector<uint8_t> bytes, Clock::time_point due, Clock::time_point now);
  // Writes to fd what is due by now, as far as the link takes it and the pause allows.
  void Flush(int fd, Clock::time_point now);
  // When Flush next has something to do by itself; nullopt when nothing is queued. While the
  // link is full the fd's writability wakes the caller sooner.
  std::optional<Clock::time_point> Deadline() const;
  // The last write found the link full: wait for the fd to become writable.
  bool WaitingForRoom() const { return m_waitingForRoom; }
  // Something due has not gone out yet: the link is busy or full.
  bool Backlogged(Clock::time_point now) const;
  void Clear();

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    Clock::time_point due;
  };

  size_t m_chunk;
  Clock::duration m_pause;
  Clock::duration m_patience;
  std::deque<Item> m_items;  // by due time; the front is the one being written
  Clock::time_point m_nextWrite{};
  Clock::time_point m_lastProgress{};
  bool m_waitingForRoom = false;
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_OUTBOX_H
