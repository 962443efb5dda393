// Message framing of the device's input: which first byte starts which message, how long each
// message is, and the two time rules (block read settle, partial-message stall).
#include "MessageParser.h"

#include <algorithm>
#include <utility>

namespace devsim {

namespace {

constexpr size_t kBlockBytes = 64;
constexpr size_t kPacketBytes = 3200;
constexpr uint8_t kBlockReadCommand[] = {0x12, 0x55, 0xAA, 0x00, 0x00};

struct Verdict {
  bool complete;  // false: the front message needs more bytes (or its settle time)
  MessageKind kind;
  size_t length;
};

constexpr Verdict kIncomplete{false, MessageKind::Unclassified, 0};
constexpr Verdict kStray{true, MessageKind::Unclassified, 1};

// False when one of the bytes already received contradicts the fixed prefix.
bool PrefixHolds(const uint8_t* data, size_t length, const uint8_t* prefix, size_t prefixLength) {
  return std::equal(data, data + std::min(length, prefixLength), prefix);
}

// Classifies the message at the front of data. A first byte whose fixed follow-up bytes do not
// match is a stray byte on its own, so that a real command right behind it is still recognised.
Verdict Classify(const uint8_t* data, size_t length) {
  switch (data[0]) {
    case 0xAA: return {true, MessageKind::Identify, 1};
    case 0x55: return {true, MessageKind::ModelQuery, 1};
    case 0x53: return {true, MessageKind::Stop, 1};
    case 0x43: return {true, MessageKind::Close, 1};
    case 0x44: {
      static constexpr uint8_t prefix[] = {0x44, 0x01};
      if (!PrefixHolds(data, length, prefix, sizeof prefix)) return kStray;
      return length < 3 ? kIncomplete : Verdict{true, MessageKind::LinkId, 3};
    }
    case 0x09: {
      static constexpr uint8_t prefix[] = {0x09, 0x01, 0x00, 0x00};
      if (!PrefixHolds(data, length, prefix, sizeof prefix)) return kStray;
      return length < kBlockBytes ? kIncomplete
                                  : Verdict{true, MessageKind::StaticDac, kBlockBytes};
    }
    case 0x12: {
      if (!PrefixHolds(data, length, kBlockReadCommand, 3)) return kStray;
      // A lone read command stays pending until the settle time tells it from a block write
      // whose operation bytes happen to be zero.
      return length < kBlockBytes ? kIncomplete
                                  : Verdict{true, MessageKind::BlockWrite, kBlockBytes};
    }
    case 0x00: return length < 4 ? kIncomplete : Verdict{true, MessageKind::Start, 4};
    case 0x01:
      return length < kPacketBytes ? kIncomplete
                                   : Verdict{true, MessageKind::DataPacket, kPacketBytes};
    default: return kStray;
  }
}

}  // namespace

const char* MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Identify: return "identify";
    case MessageKind::ModelQuery: return "model_query";
    case MessageKind::BlockRead: return "block_read";
    case MessageKind::BlockWrite: return "block_write";
    case MessageKind::LinkId: return "link_id";
    case MessageKind::StaticDac: return "static_dac";
    case MessageKind::Start: return "start";
    case MessageKind::DataPacket: return "data_packet";
    case MessageKind::Stop: return "stop";
    case MessageKind::Close: return "close";
    case MessageKind::Unclassified: return "unclassified";
  }
  return "unknown";
}

MessageParser::MessageParser(Sink sink, std::chrono::milliseconds settle,
                             std::chrono::milliseconds stall)
    : m_sink(std::move(sink)), m_settle(settle), m_stall(stall) {}

void MessageParser::Feed(const uint8_t* data, size_t length, Clock::time_point now) {
  if (length == 0) return;
  // Whatever timed out before these bytes arrived is resolved without them.
  Tick(now);
  m_pending.insert(m_pending.end(), data, data + length);
  m_lastByte = now;
  Drain();
}

void MessageParser::Tick(Clock::time_point now) {
  const auto deadline = Deadline();
  if (deadline && now >= *deadline) Flush();
}

std::optional<Clock::time_point> MessageParser::Deadline() const {
  if (m_pending.empty()) return std::nullopt;
  return m_lastByte + (PendingIsBlockRead() ? m_settle : m_stall);
}

void MessageParser::Flush() {
  if (m_pending.empty()) return;
  Emit(PendingIsBlockRead() ? MessageKind::BlockRead : MessageKind::Unclassified, 0,
       m_pending.size());
  m_pending.clear();
}

void MessageParser::Drain() {
  size_t offset = 0;
  while (offset < m_pending.size()) {
    const Verdict verdict = Classify(m_pending.data() + offset, m_pending.size() - offset);
    if (!verdict.complete) break;
    Emit(verdict.kind, offset, verdict.length);
    offset += verdict.length;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void MessageParser::Emit(MessageKind kind, size_t offset, size_t length) {
  const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(offset);
  Message message{kind, std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(length))};
  if (m_sink) m_sink(message);
}

bool MessageParser::PendingIsBlockRead() const {
  return m_pending.size() == sizeof kBlockReadCommand &&
         std::equal(m_pending.begin(), m_pending.end(), kBlockReadCommand);
}

}  // namespace devsim
