// Splits the byte stream the library sends into the device's messages. Every byte ends up in
// exactly one message or is counted as unclassified; nothing is dropped silently.
#ifndef RHEO_DEVSIM_MESSAGE_PARSER_H
#define RHEO_DEVSIM_MESSAGE_PARSER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace devsim {

using Clock = std::chrono::steady_clock;

enum class MessageKind {
  Identify,     // 0xAA
  ModelQuery,   // 0x55
  BlockRead,    // 0x12 0x55 0xAA 0x00 0x00, followed by a pause
  BlockWrite,   // 64 bytes beginning 0x12 0x55 0xAA
  LinkId,       // 0x44 0x01 r
  StaticDac,    // 64 bytes beginning 0x09 0x01 0x00 0x00
  Start,        // 0x00 hi lo range
  DataPacket,   // 3200 bytes beginning 0x01
  Stop,         // 'S'
  Close,        // 'C'
  Unclassified  // one byte that starts no message, or the bytes of a message cut short
};

const char* MessageKindName(MessageKind kind);  // snake_case name used in the summary

struct Message {
  MessageKind kind;
  std::vector<uint8_t> bytes;
};

class MessageParser {
 public:
  using Sink = std::function<void(const Message&)>;

  // settle: how long a complete block-read command waits for further bytes that would make it
  // the start of a block write. stall: how long a partial message waits for its next byte
  // before its bytes are reported as unclassified.
  explicit MessageParser(Sink sink,
                         std::chrono::milliseconds settle = std::chrono::milliseconds(40),
                         std::chrono::milliseconds stall = std::chrono::milliseconds(1000));

  void Feed(const uint8_t* data, size_t length, Clock::time_point now);
  // Resolves what waits on time (settle, stall); call when Deadline() has passed.
  void Tick(Clock::time_point now);
  // When Tick next has something to do; nullopt when nothing is pending.
  std::optional<Clock::time_point> Deadline() const;
  // Reports whatever is pending as it stands (a pending block read as a block read, a partial
  // message as unclassified bytes): used when the link goes away.
  void Flush();
  size_t PendingBytes() const { return m_pending.size(); }

 private:
  // Splits off every message that is complete at the front of m_pending.
  void Drain();
  // Hands the pending bytes [offset, offset + length) to the sink as one message.
  void Emit(MessageKind kind, size_t offset, size_t length);
  // True when the pending bytes are a complete block-read command waiting for its settle time.
  bool PendingIsBlockRead() const;

  Sink m_sink;
  std::chrono::milliseconds m_settle;
  std::chrono::milliseconds m_stall;
  std::vector<uint8_t> m_pending;
  Clock::time_point m_lastByte{};
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_MESSAGE_PARSER_H
