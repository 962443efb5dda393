// The device's playback: start commands, the FIFO of packets and the data requests that keep it
// filled, the sample clock that plays one slot per period, underruns, the delay and status
// reports, and what all of it counts. Plain logic on the times it is handed; the device thread
// drives it, so tests can drive it with made-up times as well.
#ifndef RHEO_DEVSIM_DEVICE_PLAYER_H
#define RHEO_DEVSIM_DEVICE_PLAYER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "MessageParser.h"
#include "PlaybackMessages.h"

namespace devsim {

struct PlayerSettings {
  int dacBits = 12;
  bool hasBlock = true;   // picks the clock correction the start command is decoded with
  double speed = 1.0;     // sample clock multiplier
  int bufferPackets = 2;  // FIFO size in packets
  int delayReportMs = 0;  // 0 = no delay reports
  int statusReportMs = 0; // 0 = no status reports
  // Faults (see Options): request limit per start (< 0: none), the request's bytes, every n-th
  // request garbled (0: none), and a period of extra requests (0: none).
  int stopRequestsAfterPackets = -1;
  std::vector<uint8_t> requestBytes = {'N', 0x00};
  int garbleEveryRequest = 0;
  int floodRequestsMs = 0;
  // A request still unanswered while the FIFO is empty is sent again this often (0: never), as
  // a device whose host has gone keeps asking.
  int requestRepeatMs = 2000;
};

struct PlayerCounts {
  uint64_t packets = 0;
  uint64_t samplesPlayed = 0;
  // Clock ticks that found the FIFO empty while the output went on: more data came after them.
  uint64_t underruns = 0;
  // Clock ticks after the final packet of an output that ended: the FIFO ran empty after its last
  // packet and the host's stop or close answered the device's request before it had to repeat it.
  uint64_t afterEnd = 0;
  uint64_t requestsSent = 0;  // flood requests included
  uint64_t unrequested = 0;   // packets that came with no request outstanding
  uint64_t malformed = 0;     // packets with any fault; the three below count each kind
  uint64_t badHeader = 0;
  uint64_t badSequence = 0;
  uint64_t missingMarker = 0;
};

// Request-to-packet latency in milliseconds; all 0 while no packet has answered a request.
// When the slots of the current or last start were played, on the device's clock: the gap
// between two runs as the outputs show it is from one run's last slot to the next one's first.
struct RunSlots {
  bool any = false;  // a slot was played since the start
  Clock::time_point first{}, last{};
};

struct LatencyMs {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// What the device has to send. Data requests must reach the library; reports are periodic and
// may be dropped when the link cannot take them at once.
struct DeviceOutput {
  std::vector<uint8_t> requests;
  std::vector<uint8_t> reports;
};

class DevicePlayer {
 public:
  // Called for every slot played: its index in play order over the player's life, and its codes.
  using PlayedSink = std::function<void(uint64_t index, const Frame& frame)>;

  DevicePlayer(PlayerSettings settings, PlayedSink played);

  // Every event first brings the clock up to now, so what was due before it is played first.
  void OnStart(const std::vector<uint8_t>& command, Clock::time_point now, DeviceOutput& out);
  void OnPacket(const std::vector<uint8_t>& packet, Clock::time_point now, DeviceOutput& out);
  // Playback ends at once, the FIFO is emptied. outputEnded: a stop or close command ended it (the
  // ticks after its final packet are afterEnd); otherwise the link went or a host starts afresh.
  void OnStop(Clock::time_point now, DeviceOutput& out, bool outputEnded);
  // Plays the slots and sends the reports that are due by now.
  void Advance(Clock::time_point now, DeviceOutput& out);
  // When Advance next has something to do; nullopt when nothing will fall due by itself (not
  // playing, or waiting for the first packet with no reports to send).
  std::optional<Clock::time_point> Deadline() const;

  bool IsPlaying() const { return m_playing; }
  size_t FifoDepth() const { return m_fifo.size(); }
  const PlayerCounts& Counts() const { return m_counts; }
  const std::vector<StartCommand>& Starts() const { return m_starts; }
  LatencyMs Latency() const;
  const RunSlots& Slots() const { return m_slots; }

 private:
  struct Queued {
    std::vector<Frame> frames;
    size_t next = 0;  // the slot to play next
  };

  Clock::time_point TickTime(uint64_t tick) const;
  uint64_t TicksDue(Clock::time_point now) const;
  void PlayTicks(Clock::time_point now, DeviceOutput& out);
  void SendReports(Clock::time_point now, DeviceOutput& out);
  void RequestIfRoom(Clock::time_point now, DeviceOutput& out);
  void RepeatRequestIfDue(Clock::time_point now, DeviceOutput& out);
  bool RepeatPending() const;
  void AppendRequest(DeviceOutput& out);
  void AppendStatus(std::vector<uint8_t>& out) const;

  PlayerSettings m_settings;
  PlayedSink m_played;
  PlayerCounts m_counts;
  std::vector<StartCommand> m_starts;
  std::vector<double> m_latencies;  // ms, one per packet that answered a request
  uint8_t m_sequence = 0;           // what the next block should carry

  bool m_playing = false;
  bool m_firstArrived = false;      // the unrequested first packet of this start has come
  bool m_requestOut = false;
  uint64_t m_packetsThisStart = 0;
  Clock::time_point m_nextFlood{};
  Clock::time_point m_requestSent{};  // when the outstanding request was first sent
  Clock::time_point m_requestLastSent{};  // and when it was last repeated
  std::deque<Queued> m_fifo;

  RunSlots m_slots;
  bool m_clockRunning = false;
  Clock::time_point m_clockStart{};  // tick k falls at m_clockStart + k periods, k from 1
  double m_periodNs = 0;
  uint64_t m_ticksDone = 0;
  uint64_t m_dryTicks = 0;         // underruns since the last packet ran out, none came after
  bool m_dryRepeated = false;      // the request was repeated meanwhile: the host failed to answer
  PlayerCounts m_atStart;          // the counts when this start came: status reports are per start
  Clock::time_point m_lastAdvance{};
  Clock::time_point m_nextDelayReport{};
  Clock::time_point m_nextStatusReport{};
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_DEVICE_PLAYER_H
