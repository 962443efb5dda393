// The device's sending side: ordering by due time, chunked and paced writes, waiting for room and
// giving up on a host that does not read.
#include "Outbox.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace devsim {

Outbox::Outbox(size_t chunk, Clock::duration pause, Clock::duration patience)
    : m_chunk(chunk), m_pause(pause), m_patience(patience) {}

void Outbox::Push(std::vector<uint8_t> bytes, Clock::time_point due, Clock::time_point now) {
  if (bytes.empty()) return;
  // Never earlier than now: the sequence being written fell due before now, so it stays in front.
  due = std::max(due, now);
  const auto at = std::upper_bound(m_items.begin(), m_items.end(), due,
                                   [](Clock::time_point t, const Item& item) { return t < item.due; });
  m_items.insert(at, Item{std::move(bytes), 0, due});
}

void Outbox::Flush(int fd, Clock::time_point now) {
  while (!m_items.empty() && fd >= 0) {
    Item& front = m_items.front();
    if (front.due > now || now < m_nextWrite) return;
    const size_t left = front.bytes.size() - front.sent;
    const ssize_t n =
        ::write(fd, front.bytes.data() + front.sent, m_chunk > 0 ? std::min(left, m_chunk) : left);
    if (n > 0) {
      m_waitingForRoom = false;
      m_lastProgress = now;
      front.sent += static_cast<size_t>(n);
      if (front.sent == front.bytes.size()) m_items.pop_front();
      if (m_chunk > 0) {
        m_nextWrite = now + m_pause;
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && now - std::max(front.due, m_lastProgress) < m_patience) {
      m_waitingForRoom = true;
      return;
    }
    // Nobody has read for too long, or the link refuses: the rest of this sequence is lost.
    m_items.pop_front();
    m_waitingForRoom = false;
  }
}

std::optional<Clock::time_point> Outbox::Deadline() const {
  if (m_items.empty()) return std::nullopt;
  const Item& front = m_items.front();
  if (m_waitingForRoom) return std::max(front.due, m_lastProgress) + m_patience;
  return std::max(front.due, m_nextWrite);
}

bool Outbox::Backlogged(Clock::time_point now) const {
  return !m_items.empty() && m_items.front().due <= now;
}

void Outbox::Clear() {
  m_items.clear();
  m_waitingForRoom = false;
}

}  // namespace devsim
