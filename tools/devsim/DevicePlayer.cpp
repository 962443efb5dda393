// Playback on the device side: how the FIFO, the data requests, the sample clock and the reports
// interact.
#include "DevicePlayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace devsim {

namespace {

// Slots are played in batches no closer together than this, so a fast clock does not wake the
// device thread for every slot. While the FIFO is empty, ticks are only counted as underruns and
// the thread wakes less often still; a packet arriving wakes it anyway.
constexpr auto kPlayPace = std::chrono::milliseconds(1);
constexpr auto kIdlePace = std::chrono::milliseconds(10);

Clock::time_point After(Clock::time_point t, int ms) { return t + std::chrono::milliseconds(ms); }

// Moves a periodic deadline past now, skipping the periods missed: reports are not made up.
void Reschedule(Clock::time_point& next, int periodMs, Clock::time_point now) {
  while (next <= now) next = After(next, periodMs);
}

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double p) {
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

DevicePlayer::DevicePlayer(PlayerSettings settings, PlayedSink played)
    : m_settings(settings), m_played(std::move(played)) {}

void DevicePlayer::OnStart(const std::vector<uint8_t>& command, Clock::time_point now,
                     DeviceOutput& out) {
  Advance(now, out);
  const StartCommand start = DecodeStartCommand(command, m_settings.hasBlock);
  m_starts.push_back(start);
  m_playing = true;
  m_firstArrived = false;
  m_requestOut = false;
  m_packetsThisStart = 0;
  m_fifo.clear();
  m_sequence = 0;
  m_clockRunning = false;
  m_ticksDone = 0;
  m_dryTicks = 0;
  m_dryRepeated = false;
  m_slots = {};
  m_atStart = m_counts;
  m_periodNs = ClockTicksPerSample(start.reload, m_settings.hasBlock) * 1e9 /
               (kClockHz * m_settings.speed);
  m_lastAdvance = now;
  m_nextDelayReport = After(now, m_settings.delayReportMs);
  m_nextStatusReport = After(now, m_settings.statusReportMs);
}

void DevicePlayer::OnPacket(const std::vector<uint8_t>& packet, Clock::time_point now,
                      DeviceOutput& out) {
  Advance(now, out);
  ++m_counts.packets;
  DecodedPacket decoded = DecodeDataPacket(packet, m_settings.dacBits, m_sequence);
  m_sequence = decoded.nextSequence;
  if (decoded.faults.Any()) ++m_counts.malformed;
  if (decoded.faults.badHeader) ++m_counts.badHeader;
  if (decoded.faults.badSequence) ++m_counts.badSequence;
  if (decoded.faults.missingMarker) ++m_counts.missingMarker;

  if (!m_playing) {
    // No start in force: nothing to play it with.
    ++m_counts.unrequested;
    return;
  }
  ++m_packetsThisStart;
  if (!m_firstArrived) {
    // The library sends the first packet right behind the start command; it starts the clock.
    m_firstArrived = true;
    m_clockRunning = true;
    m_clockStart = now;
    m_ticksDone = 0;
    m_nextFlood = After(now, m_settings.floodRequestsMs);
  } else if (m_requestOut) {
    m_requestOut = false;
    m_latencies.push_back(std::chrono::duration<double, std::milli>(now - m_requestSent).count());
  } else {
    ++m_counts.unrequested;
  }
  // What the FIFO ran empty for before this packet came were underruns for good.
  m_dryTicks = 0;
  m_dryRepeated = false;
  // Queued even past the FIFO size when unrequested: the device plays what it is given.
  m_fifo.push_back({std::move(decoded.frames), 0});
  RequestIfRoom(now, out);
}

void DevicePlayer::OnStop(Clock::time_point now, DeviceOutput& out, bool outputEnded) {
  Advance(now, out);
  // The end of an output answers the request the device made for more: one it never made (it
  // stopped asking) or had to repeat leaves the empty ticks underruns.
  if (outputEnded && m_requestOut && !m_dryRepeated) {
    m_counts.underruns -= m_dryTicks;
    m_counts.afterEnd += m_dryTicks;
  }
  m_dryTicks = 0;
  m_dryRepeated = false;
  m_playing = false;
  m_clockRunning = false;
  m_requestOut = false;
  m_fifo.clear();
}

void DevicePlayer::Advance(Clock::time_point now, DeviceOutput& out) {
  if (!m_playing) return;
  PlayTicks(now, out);
  RepeatRequestIfDue(now, out);
  SendReports(now, out);
  if (m_settings.floodRequestsMs > 0 && m_firstArrived && now >= m_nextFlood) {
    // Asked whatever the FIFO holds; a request already outstanding stays outstanding.
    AppendRequest(out);
    Reschedule(m_nextFlood, m_settings.floodRequestsMs, now);
  }
  m_lastAdvance = now;
}

std::optional<Clock::time_point> DevicePlayer::Deadline() const {
  if (!m_playing) return std::nullopt;
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (m_clockRunning)
    consider(std::max(TickTime(m_ticksDone + 1),
                      m_lastAdvance + (m_fifo.empty() ? Clock::duration(kIdlePace)
                                                      : Clock::duration(kPlayPace))));
  if (m_settings.delayReportMs > 0) consider(m_nextDelayReport);
  if (m_settings.statusReportMs > 0) consider(m_nextStatusReport);
  if (m_settings.floodRequestsMs > 0 && m_firstArrived) consider(m_nextFlood);
  if (RepeatPending()) consider(After(m_requestLastSent, m_settings.requestRepeatMs));
  return next;
}

LatencyMs DevicePlayer::Latency() const {
  LatencyMs latency;
  if (m_latencies.empty()) return latency;
  std::vector<double> sorted = m_latencies;
  std::sort(sorted.begin(), sorted.end());
  latency.p50 = Percentile(sorted, 50);
  latency.p99 = Percentile(sorted, 99);
  latency.max = sorted.back();
  return latency;
}

Clock::time_point DevicePlayer::TickTime(uint64_t tick) const {
  return m_clockStart + std::chrono::ceil<Clock::duration>(std::chrono::duration<double, std::nano>(
                            static_cast<double>(tick) * m_periodNs));
}

uint64_t DevicePlayer::TicksDue(Clock::time_point now) const {
  if (now <= m_clockStart) return 0;
  const double elapsedNs = std::chrono::duration<double, std::nano>(now - m_clockStart).count();
  auto due = static_cast<uint64_t>(elapsedNs / m_periodNs);
  // The division can be one off from the rounded tick times; those decide.
  while (TickTime(due + 1) <= now) ++due;
  while (due > 0 && TickTime(due) > now) --due;
  return due;
}

void DevicePlayer::PlayTicks(Clock::time_point now, DeviceOutput& out) {
  if (!m_clockRunning) return;
  const uint64_t due = TicksDue(now);
  while (m_ticksDone < due) {
    if (m_fifo.empty()) {
      m_counts.underruns += due - m_ticksDone;
      m_dryTicks += due - m_ticksDone;
      m_ticksDone = due;
      break;
    }
    Queued& front = m_fifo.front();
    if (m_played) m_played(m_counts.samplesPlayed, front.frames[front.next]);
    ++m_counts.samplesPlayed;
    ++m_ticksDone;
    m_slots.last = TickTime(m_ticksDone);
    if (!m_slots.any) m_slots.first = m_slots.last;
    m_slots.any = true;
    if (++front.next == front.frames.size()) {
      m_fifo.pop_front();
      RequestIfRoom(now, out);
    }
  }
}

void DevicePlayer::SendReports(Clock::time_point now, DeviceOutput& out) {
  if (m_settings.delayReportMs > 0 && now >= m_nextDelayReport) {
    // The delay value is the FIFO depth in packets, split as the library reads it: b1 * 100 + b2.
    const size_t depth = std::min<size_t>(m_fifo.size(), 25599);
    out.reports.insert(out.reports.end(), {'X', static_cast<uint8_t>(depth / 100),
                                           static_cast<uint8_t>(depth % 100)});
    Reschedule(m_nextDelayReport, m_settings.delayReportMs, now);
  }
  if (m_settings.statusReportMs > 0 && now >= m_nextStatusReport) {
    AppendStatus(out.reports);
    Reschedule(m_nextStatusReport, m_settings.statusReportMs, now);
  }
}

void DevicePlayer::RequestIfRoom(Clock::time_point now, DeviceOutput& out) {
  if (!m_playing || !m_firstArrived || m_requestOut ||
      m_fifo.size() >= static_cast<size_t>(m_settings.bufferPackets))
    return;
  if (m_settings.stopRequestsAfterPackets >= 0 &&
      m_packetsThisStart >= static_cast<uint64_t>(m_settings.stopRequestsAfterPackets))
    return;
  AppendRequest(out);
  m_requestOut = true;
  m_requestSent = m_requestLastSent = now;
}

// Only while the FIFO is empty: a host that answers late but answers is not asked twice while
// the device still has something to play.
bool DevicePlayer::RepeatPending() const {
  return m_settings.requestRepeatMs > 0 && m_requestOut && m_fifo.empty();
}

void DevicePlayer::RepeatRequestIfDue(Clock::time_point now, DeviceOutput& out) {
  if (!RepeatPending() || now < After(m_requestLastSent, m_settings.requestRepeatMs)) return;
  // Still one request outstanding: the packet that comes answers it, however often it was sent.
  AppendRequest(out);
  m_requestLastSent = now;
  m_dryRepeated = true;
}

void DevicePlayer::AppendRequest(DeviceOutput& out) {
  ++m_counts.requestsSent;
  const size_t at = out.requests.size();
  out.requests.insert(out.requests.end(), m_settings.requestBytes.begin(),
                      m_settings.requestBytes.end());
  if (m_settings.garbleEveryRequest > 0 &&
      m_counts.requestsSent % static_cast<uint64_t>(m_settings.garbleEveryRequest) == 0)
    out.requests[at] = static_cast<uint8_t>(~out.requests[at]);
}

// 'S' and 14 bytes: FIFO depth and size in packets, slots played and clock ticks that found the
// FIFO empty since the last start command (32 bits each; the device cannot know yet whether an
// empty FIFO is an underrun or the end), malformed packets (16 bits), the next expected sequence
// number, and flags (bit 0: clock running, bit 1: data request outstanding). Multi-byte values
// are big-endian and keep their low bits when they overflow.
void DevicePlayer::AppendStatus(std::vector<uint8_t>& out) const {
  out.push_back('S');
  out.push_back(static_cast<uint8_t>(std::min<size_t>(m_fifo.size(), 255)));
  out.push_back(static_cast<uint8_t>(m_settings.bufferPackets));
  AppendBigEndian(out, m_counts.samplesPlayed - m_atStart.samplesPlayed, 4);
  const uint64_t empty = m_counts.underruns + m_counts.afterEnd;
  AppendBigEndian(out, empty - m_atStart.underruns - m_atStart.afterEnd, 4);
  AppendBigEndian(out, m_counts.malformed, 2);
  out.push_back(m_sequence);
  out.push_back(static_cast<uint8_t>((m_clockRunning ? 1 : 0) | (m_requestOut ? 2 : 0)));
}

}  // namespace devsim
