// The virtual simulator's pseudo-terminal, device thread, plug state, the device's replies and
// what it records. The device thread is the only one touching the master side; other threads
// reach it through requests and a wake-up eventfd, and read counters and records under the mutex.
// Playback itself is the DevicePlayer's; this file feeds it messages and time, sends what it
// says.
#include "VirtualSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "CaptureFile.h"
#include "DevicePlayer.h"
#include "HardwareBlock.h"
#include "JsonWriter.h"
#include "Outbox.h"

namespace devsim {

namespace {

constexpr size_t kKindCount = static_cast<size_t>(MessageKind::Unclassified) + 1;

// Between two chunked writes: long enough for a host waiting on the port to read each chunk on
// its own, short enough that a 64-byte block in single bytes is read well within 1 s.
constexpr auto kChunkPause = std::chrono::milliseconds(2);
// The library reads within its timeout or not at all, so what the host has not taken for this
// long is dropped rather than left to hold up the device.
constexpr auto kSendPatience = std::chrono::seconds(1);

// The kinds the summary reports, in its order.
constexpr MessageKind kSummaryKinds[] = {
    MessageKind::Identify,   MessageKind::ModelQuery, MessageKind::BlockRead,
    MessageKind::BlockWrite, MessageKind::LinkId,     MessageKind::StaticDac,
    MessageKind::Start,      MessageKind::DataPacket, MessageKind::Stop,
    MessageKind::Close};

std::string ErrnoText() { return std::strerror(errno); }

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Empty when the options describe a device the simulator can be; else the reason.
std::string CheckOptions(const Options& o) {
  if (o.dacBits != 12 && o.dacBits != 16) return "the DAC width must be 12 or 16 bits.";
  if (!o.block.empty() && o.block.size() != kHardwareBlockBytes)
    return "the hardware-information block must be 64 bytes.";
  if (o.modelInfo.size() != 19) return "the model-information text must be 19 characters.";
  if (o.modelInfoLength < 1 || o.modelInfoLength > 19)
    return "the model-information length must be 1 to 19 bytes.";
  if (o.linkId < 0 || o.linkId > 255) return "the link id must be 0 to 255.";
  if (!std::isfinite(o.speed) || o.speed <= 0) return "the clock speed must be above 0.";
  if (o.bufferPackets < 1 || o.bufferPackets > 64) return "the FIFO must hold 1 to 64 packets.";
  if (o.delayReportMs < 0 || o.statusReportMs < 0) return "a report period cannot be negative.";
  if (o.blockReplyLength < 0 || o.blockReplyLength > static_cast<int>(kHardwareBlockBytes))
    return "the block reply must be 0 to 64 bytes.";
  if (o.requestBytes.empty() || o.requestBytes.size() > 8)
    return "a data request must be 1 to 8 bytes.";
  if (o.garbleEveryRequest < 0 || o.floodRequestsMs < 0 || o.requestRepeatMs < 0)
    return "a request fault period cannot be negative.";
  if (o.replyDelayMs < 0 || o.requestDelayMs < 0)
    return "a reply or request delay cannot be negative.";
  if (o.replyChunkBytes < 0) return "the chunk size cannot be negative.";
  return {};
}

}  // namespace

struct VirtualSimulator::Impl {
  struct Request {
    enum class Kind { Unplug, Replug, Inject } kind;
    std::vector<uint8_t> bytes;  // what an injection sends
  };

  Impl(const Options& o, const std::string& path)
      : options(o),
        nodePath(path),
        parser([this](const Message& m) { Handle(m); }),
        outbox(static_cast<size_t>(std::max(o.replyChunkBytes, 0)), kChunkPause, kSendPatience),
        block(o.block.empty() ? DefaultHardwareBlock(o.dacBits) : o.block),
        player({o.dacBits, !o.noBlock, o.speed, o.bufferPackets, o.delayReportMs,
                o.statusReportMs, o.stopRequestsAfterPackets, o.requestBytes,
                o.garbleEveryRequest, o.floodRequestsMs, o.requestRepeatMs},
               [this](uint64_t index, const Frame& frame) { Played(index, frame); }) {}

  const Options& options;
  const std::string& nodePath;

  // Owned by the device thread while it runs, by Start/Stop otherwise.
  int master = -1;
  int slave = -1;  // kept open so the master never sees a hang-up between the library's opens
  std::string slaveName;
  int wake = -1;
  MessageParser parser;
  std::optional<Clock::time_point> unplugAt;
  std::optional<Clock::time_point> replugAt;
  std::thread thread;
  Clock::time_point arrival{};  // when the bytes being parsed were read
  CaptureFile capture;
  Outbox outbox;

  // Shared with the other threads.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::array<uint64_t, kKindCount> counts{};
  uint64_t unclassifiedBytes = 0;
  uint64_t pendingBytes = 0;
  uint64_t unplugs = 0;
  uint64_t replugs = 0;
  std::vector<uint8_t> block;
  uint64_t blockWritesStored = 0;
  std::vector<StaticDacBlock> staticDac;
  bool plugged = false;
  bool silenced = false;  // silentAfterIdentify: the one identification has been answered
  bool running = false;
  bool stopRequested = false;
  std::vector<Request> requests;
  uint64_t requestsPosted = 0;
  uint64_t requestsServed = 0;
  DevicePlayer player;
  std::vector<Frame> playedFrames;
  // The run the capture is in: the counts at its start command.
  bool runOpen = false;
  uint64_t runPlayedAtStart = 0, runUnderrunsAtStart = 0;
  std::vector<RunRecord> runs;

  bool OpenPty(std::string* error);
  void ClosePty();
  void Run();
  bool ServeRequests(Clock::time_point now);
  void ReadMaster(Clock::time_point now);
  void Handle(const Message& message);
  void React(const Message& message, std::vector<uint8_t>& reply, DeviceOutput& output);
  void Played(uint64_t index, const Frame& frame);
  // The player's start and stop, with the run marks of the capture; under the mutex.
  // outputEnded: a stop or close ended the output (DevicePlayer::OnStop).
  void StartRun(const std::vector<uint8_t>& command, Clock::time_point now, DeviceOutput& output);
  void StopRun(Clock::time_point now, DeviceOutput& output, bool outputEnded);
  void AdvancePlayer(Clock::time_point now);
  void Send(const DeviceOutput& output);
  // Queues bytes for the host at due (at once by default) and writes what the link takes now.
  void Emit(std::vector<uint8_t> bytes, Clock::time_point due = {});
  void DoUnplug(Clock::time_point now);
  void DoReplug();
  void Wake();
  void Post(Request request);
};

bool VirtualSimulator::Impl::OpenPty(std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return fail("cannot open a pseudo-terminal: " + ErrnoText() + ".");
  SetCloseOnExec(m);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    const std::string reason = "cannot prepare the pseudo-terminal: " + ErrnoText() + ".";
    ::close(m);
    return fail(reason);
  }
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    const std::string reason = "cannot open " + std::string(name) + ": " + ErrnoText() + ".";
    ::close(m);
    return fail(reason);
  }
  termios settings{};
  if (::tcgetattr(s, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(s, TCSANOW, &settings);
  }
  // symlink() never replaces an existing name, so a node already there is left alone.
  if (::symlink(name, nodePath.c_str()) != 0) {
    const std::string reason = errno == EEXIST
                                   ? nodePath + " already exists."
                                   : "cannot create " + nodePath + ": " + ErrnoText() + ".";
    ::close(s);
    ::close(m);
    return fail(reason);
  }
  master = m;
  slave = s;
  slaveName = name;
  return true;
}

void VirtualSimulator::Impl::ClosePty() {
  if (master < 0) return;
  // Remove the node only while it is still our link; someone may have replaced it.
  char target[128];
  const ssize_t n = ::readlink(nodePath.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slaveName)
    ::unlink(nodePath.c_str());
  ::close(master);
  ::close(slave);
  master = slave = -1;
  slaveName.clear();
  outbox.Clear();
}

void VirtualSimulator::Impl::Run() {
  for (;;) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = parser.Deadline();
    std::optional<Clock::time_point> playerDue;
    {
      std::lock_guard lock(mutex);
      playerDue = player.Deadline();
    }
    for (const auto& due : {unplugAt, replugAt, playerDue, outbox.Deadline()})
      if (due && (!next || *due < *next)) next = due;
    // Deadlines are absolute on the monotonic clock; a late wake-up is caught up by the player,
    // which plays or counts every tick that fell due meanwhile.
    timespec timeout{};
    if (next && *next > now) {
      const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(*next - now).count();
      timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
      timeout.tv_nsec = static_cast<long>(wait % 1000000000);
    }

    const short events = static_cast<short>(POLLIN | (outbox.WaitingForRoom() ? POLLOUT : 0));
    pollfd fds[2] = {{wake, POLLIN, 0}, {master, events, 0}};
    const nfds_t count = master >= 0 ? 2 : 1;
    if (::ppoll(fds, count, next ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
      std::fprintf(stderr, "rheo-devsim: poll failed: %s\n", ErrnoText().c_str());
      break;
    }
    now = Clock::now();
    // Bytes already sent are parsed before a requested unplug takes the link away.
    if (count == 2 && (fds[1].revents & POLLIN)) ReadMaster(now);
    if ((fds[0].revents & POLLIN) && !ServeRequests(now)) break;
    parser.Tick(now);
    if (unplugAt && now >= *unplugAt) {
      unplugAt.reset();
      DoUnplug(now);
    }
    if (replugAt && now >= *replugAt) DoReplug();
    AdvancePlayer(now);
    outbox.Flush(master, now);
  }
  parser.Flush();
  ClosePty();
  std::lock_guard lock(mutex);
  pendingBytes = parser.PendingBytes();
}

bool VirtualSimulator::Impl::ServeRequests(Clock::time_point now) {
  uint64_t value;
  while (::read(wake, &value, sizeof value) > 0) {
  }
  std::vector<Request> taken;
  bool stop;
  {
    std::lock_guard lock(mutex);
    taken.swap(requests);
    stop = stopRequested;
  }
  for (const Request& request : taken) {
    switch (request.kind) {
      case Request::Kind::Unplug: DoUnplug(now); break;
      case Request::Kind::Replug: DoReplug(); break;
      case Request::Kind::Inject: Emit(request.bytes); break;
    }
  }
  {
    std::lock_guard lock(mutex);
    requestsServed += taken.size();
  }
  changed.notify_all();
  return !stop;
}

void VirtualSimulator::Impl::ReadMaster(Clock::time_point now) {
  uint8_t buffer[4096];
  const ssize_t n = ::read(master, buffer, sizeof buffer);
  arrival = now;
  if (n > 0) parser.Feed(buffer, static_cast<size_t>(n), now);
}

// Plays what fell due and publishes the counts the waiting threads look at.
void VirtualSimulator::Impl::AdvancePlayer(Clock::time_point now) {
  DeviceOutput output;
  {
    std::lock_guard lock(mutex);
    const uint64_t played = player.Counts().samplesPlayed;
    const uint64_t underruns = player.Counts().underruns;
    player.Advance(now, output);
    if (player.Counts().samplesPlayed != played) capture.Flush();
    pendingBytes = parser.PendingBytes();
    if (player.Counts().samplesPlayed != played || player.Counts().underruns != underruns)
      changed.notify_all();
  }
  Send(output);
}

// Runs on the device thread under the mutex, from inside the player.
void VirtualSimulator::Impl::Played(uint64_t index, const Frame& frame) {
  if (playedFrames.size() < options.keepPlayedFrames) playedFrames.push_back(frame);
  capture.Write(index, frame);
}

void VirtualSimulator::Impl::StartRun(const std::vector<uint8_t>& command, Clock::time_point now,
                                     DeviceOutput& output) {
  if (runOpen) StopRun(now, output, false);
  player.OnStart(command, now, output);
  runOpen = true;
  runPlayedAtStart = player.Counts().samplesPlayed;
  runUnderrunsAtStart = player.Counts().underruns;
  runs.push_back({player.Starts().back().rate, 0, 0, false, {}});
  capture.BeginRun(player.Starts().back().rate, now);
}

void VirtualSimulator::Impl::StopRun(Clock::time_point now, DeviceOutput& output,
                                    bool outputEnded) {
  player.OnStop(now, output, outputEnded);
  if (!runOpen) return;
  runOpen = false;
  RunRecord& run = runs.back();
  run.played = player.Counts().samplesPlayed - runPlayedAtStart;
  run.underruns = player.Counts().underruns - runUnderrunsAtStart;
  run.ended = true;
  run.slots = player.Slots();
  capture.EndRun(run.played, run.underruns, now, run.slots);
}

void VirtualSimulator::Impl::Send(const DeviceOutput& output) {
  Emit(output.requests, Clock::now() + std::chrono::milliseconds(options.requestDelayMs));
  if (output.reports.empty() || master < 0) return;
  // A report that cannot leave at once, behind other output or to a host that does not read, is
  // not worth keeping: the next one will say more.
  pollfd out{master, POLLOUT, 0};
  if (!outbox.Backlogged(Clock::now()) && ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT))
    Emit(output.reports);
}

// Every received message comes through here and is counted; React is the one place where the
// device reacts to a kind. Counting and recording happen under one lock, so whoever sees a
// message counted also sees its effect on the block and the records.
void VirtualSimulator::Impl::Handle(const Message& message) {
  std::vector<uint8_t> reply;
  DeviceOutput output;
  {
    std::lock_guard lock(mutex);
    ++counts[static_cast<size_t>(message.kind)];
    // A device that has gone silent still receives, but neither answers nor plays.
    if (!silenced || message.kind == MessageKind::Unclassified) React(message, reply, output);
    if (message.kind == MessageKind::Identify && options.silentAfterIdentify) silenced = true;
  }
  changed.notify_all();
  Emit(std::move(reply), arrival + std::chrono::milliseconds(options.replyDelayMs));
  Send(output);
}

// What the device does about one message; under the mutex, from Handle.
void VirtualSimulator::Impl::React(const Message& message, std::vector<uint8_t>& reply,
                                   DeviceOutput& output) {
  switch (message.kind) {
    case MessageKind::Identify:
      // Asked who it is, the device stops playing first: a host is starting afresh.
      if (player.IsPlaying()) StopRun(arrival, output, false);
      if (!options.silent) reply = options.ident;
      break;
    case MessageKind::ModelQuery: {
      // Older devices have only this answer; newer ones keep answering it.
      reply.assign(options.modelInfo.begin(),
                   options.modelInfo.begin() + options.modelInfoLength);
      break;
    }
    case MessageKind::BlockRead:
      if (!options.noBlock)
        reply.assign(block.begin(),
                     block.begin() + std::min<size_t>(block.size(), options.blockReplyLength));
      break;
    case MessageKind::BlockWrite:
      // Stored as written, operation byte included, and echoed back from the store.
      if (!options.noBlock) {
        block = message.bytes;
        ++blockWritesStored;
        reply = block;
      }
      break;
    case MessageKind::LinkId:
      reply = {'D', 0x01, static_cast<uint8_t>(options.linkId)};
      break;
    case MessageKind::StaticDac:
      staticDac.push_back(DecodeStaticDac(message.bytes));
      break;
    case MessageKind::Unclassified:
      unclassifiedBytes += message.bytes.size();
      break;
    // Playback messages only come from Feed, so arrival is the time they were read.
    case MessageKind::Start:
      StartRun(message.bytes, arrival, output);
      break;
    case MessageKind::DataPacket:
      player.OnPacket(message.bytes, arrival, output);
      break;
    case MessageKind::Stop:
    case MessageKind::Close:
      StopRun(arrival, output, true);
      break;
  }
}

void VirtualSimulator::Impl::Emit(std::vector<uint8_t> bytes, Clock::time_point due) {
  if (bytes.empty() || master < 0) return;
  const Clock::time_point now = Clock::now();
  outbox.Push(std::move(bytes), due, now);
  outbox.Flush(master, now);
}

void VirtualSimulator::Impl::DoUnplug(Clock::time_point now) {
  if (master < 0) return;
  parser.Flush();
  ClosePty();
  {
    std::lock_guard lock(mutex);
    plugged = false;
    ++unplugs;
    // The device loses its host: playback ends as on a stop, and nothing is left to send to.
    DeviceOutput discarded;
    StopRun(now, discarded, false);
  }
  changed.notify_all();
  if (options.replugAfterS >= 0) replugAt = now + Seconds(options.replugAfterS);
}

void VirtualSimulator::Impl::DoReplug() {
  replugAt.reset();
  if (master >= 0) return;
  std::string error;
  // The node appears inside OpenPty: holding the lock across it means whoever sees the node and
  // then asks IsPlugged waits for the answer true, not the false of a moment before.
  std::lock_guard lock(mutex);
  if (!OpenPty(&error)) {
    std::fprintf(stderr, "rheo-devsim: replug failed: %s\n", error.c_str());
    return;
  }
  plugged = true;
  silenced = false;  // a device that hung starts afresh when it is plugged in again
  ++replugs;
}

void VirtualSimulator::Impl::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
}

// Hands a request to the device thread and waits until it has been carried out. The wake-up
// write happens under the mutex, before Stop can mark the thread as stopping and close the fd.
void VirtualSimulator::Impl::Post(Request request) {
  std::unique_lock lock(mutex);
  if (!running || stopRequested) return;
  requests.push_back(std::move(request));
  const uint64_t ticket = ++requestsPosted;
  Wake();
  changed.wait(lock, [&] { return requestsServed >= ticket || !running; });
}

VirtualSimulator::VirtualSimulator(Options options) : m_options(std::move(options)) {
  std::string dir = m_options.dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  m_nodePath = dir + "/ttyACM" + std::to_string(m_options.port);
  m_impl = std::make_unique<Impl>(m_options, m_nodePath);
}

VirtualSimulator::~VirtualSimulator() { Stop(); }

bool VirtualSimulator::Start(std::string* error) {
  Impl& d = *m_impl;
  if (d.thread.joinable()) {
    if (error) *error = "the simulator is already running.";
    return false;
  }
  if (const std::string reason = CheckOptions(m_options); !reason.empty()) {
    if (error) *error = reason;
    return false;
  }
  if (!d.OpenPty(error)) return false;
  if (!m_options.capturePath.empty() && !d.capture.Open(m_options.capturePath, error)) {
    d.ClosePty();
    return false;
  }
  d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) {
    if (error) *error = "cannot create the wake-up descriptor: " + ErrnoText() + ".";
    d.ClosePty();
    d.capture.Close();
    return false;
  }
  d.unplugAt.reset();
  d.replugAt.reset();
  if (m_options.unplugAfterS >= 0) d.unplugAt = Clock::now() + Seconds(m_options.unplugAfterS);
  {
    std::lock_guard lock(d.mutex);
    d.plugged = true;
    d.running = true;
    d.stopRequested = false;
  }
  d.thread = std::thread(&Impl::Run, &d);
  return true;
}

void VirtualSimulator::Stop() {
  Impl& d = *m_impl;
  if (!d.thread.joinable()) return;
  {
    std::lock_guard lock(d.mutex);
    d.stopRequested = true;
    d.Wake();
  }
  d.thread.join();
  ::close(d.wake);
  d.wake = -1;
  if (d.capture.IsOpen() && !d.capture.Close())
    std::fprintf(stderr, "rheo-devsim: cannot write the capture to %s.\n",
                 m_options.capturePath.c_str());
  {
    std::lock_guard lock(d.mutex);
    d.running = false;
    d.plugged = false;
  }
  d.changed.notify_all();

  if (m_options.summaryPath.empty()) return;
  const std::string text = SummaryJson() + "\n";
  FILE* file = std::fopen(m_options.summaryPath.c_str(), "w");
  const bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if ((file && std::fclose(file) != 0) || !ok)
    std::fprintf(stderr, "rheo-devsim: cannot write the summary to %s.\n",
                 m_options.summaryPath.c_str());
}

void VirtualSimulator::Unplug() { m_impl->Post({Impl::Request::Kind::Unplug, {}}); }

void VirtualSimulator::Replug() { m_impl->Post({Impl::Request::Kind::Replug, {}}); }

void VirtualSimulator::Inject(const std::vector<uint8_t>& bytes) {
  m_impl->Post({Impl::Request::Kind::Inject, bytes});
}

bool VirtualSimulator::IsPlugged() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->plugged;
}

uint64_t VirtualSimulator::Count(MessageKind kind) const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->counts[static_cast<size_t>(kind)];
}

uint64_t VirtualSimulator::UnclassifiedBytes() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->unclassifiedBytes;
}

bool VirtualSimulator::WaitForCount(MessageKind kind, uint64_t n,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(
      lock, timeout, [&] { return m_impl->counts[static_cast<size_t>(kind)] >= n; });
}

std::vector<uint8_t> VirtualSimulator::Block() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->block;
}

uint64_t VirtualSimulator::BlockWritesStored() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->blockWritesStored;
}

std::vector<StaticDacBlock> VirtualSimulator::StaticDacBlocks() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->staticDac;
}

std::vector<std::array<int, 8>> VirtualSimulator::StaticDacCodes() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<std::array<int, 8>> codes;
  for (const StaticDacBlock& b : m_impl->staticDac) codes.push_back(b.codes);
  return codes;
}

uint64_t VirtualSimulator::SamplesPlayed() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().samplesPlayed;
}

uint64_t VirtualSimulator::Underruns() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().underruns;
}

uint64_t VirtualSimulator::AfterEnd() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().afterEnd;
}

uint64_t VirtualSimulator::Packets() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().packets;
}

uint64_t VirtualSimulator::MalformedPackets() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().malformed;
}

uint64_t VirtualSimulator::UnrequestedPackets() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().unrequested;
}

uint64_t VirtualSimulator::DataRequestsSent() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Counts().requestsSent;
}

std::vector<StartCommand> VirtualSimulator::StartCommands() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.Starts();
}

std::vector<Frame> VirtualSimulator::PlayedFrames() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->playedFrames;
}

bool VirtualSimulator::IsPlaying() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->player.IsPlaying();
}

bool VirtualSimulator::WaitForSamplesPlayed(uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(
      lock, timeout, [&] { return m_impl->player.Counts().samplesPlayed >= n; });
}

double GapBetweenRuns(const RunRecord& a, const RunRecord& b) {
  if (!a.slots.any || !b.slots.any) return -1;
  return std::chrono::duration<double>(b.slots.first - a.slots.last).count();
}

std::vector<RunRecord> VirtualSimulator::Runs() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<RunRecord> runs = m_impl->runs;
  // The run still playing, as counted so far.
  if (m_impl->runOpen && !runs.empty()) {
    const PlayerCounts& counts = m_impl->player.Counts();
    runs.back().played = counts.samplesPlayed - m_impl->runPlayedAtStart;
    runs.back().underruns = counts.underruns - m_impl->runUnderrunsAtStart;
    runs.back().slots = m_impl->player.Slots();
  }
  return runs;
}

std::string VirtualSimulator::SummaryJson() const {
  const std::vector<RunRecord> runs = Runs();
  std::lock_guard lock(m_impl->mutex);
  JsonWriter json;
  json.BeginObject();
  json.BeginObject("messages");
  for (const MessageKind kind : kSummaryKinds)
    json.Field(MessageKindName(kind), m_impl->counts[static_cast<size_t>(kind)]);
  json.EndObject();
  json.Field("unclassified_bytes", m_impl->unclassifiedBytes);
  json.Field("pending_bytes", m_impl->pendingBytes);
  json.Field("unplugs", m_impl->unplugs);
  json.Field("replugs", m_impl->replugs);
  json.Field("block_writes_stored", m_impl->blockWritesStored);
  json.BeginArray("static_dac_codes");
  for (const StaticDacBlock& b : m_impl->staticDac) {
    json.BeginArray();
    for (const int code : b.codes) json.Value(static_cast<uint64_t>(code));
    json.EndArray();
  }
  json.EndArray();

  const DevicePlayer& player = m_impl->player;
  json.BeginArray("start_commands");
  for (const StartCommand& start : player.Starts()) {
    json.BeginObject();
    json.Field("reload", static_cast<uint64_t>(start.reload));
    json.FieldDecimal("rate", start.rate);
    json.Field("range", static_cast<uint64_t>(start.range));
    json.EndObject();
  }
  json.EndArray();
  const PlayerCounts& counts = player.Counts();
  json.Field("packets", counts.packets);
  json.Field("samples_played", counts.samplesPlayed);
  json.Field("underruns", counts.underruns);
  json.Field("after_end", counts.afterEnd);
  json.Field("data_requests_sent", counts.requestsSent);
  json.Field("unrequested_packets", counts.unrequested);
  json.Field("malformed_packets", counts.malformed);
  json.BeginObject("malformed_detail");
  json.Field("bad_header", counts.badHeader);
  json.Field("bad_sequence", counts.badSequence);
  json.Field("missing_marker", counts.missingMarker);
  json.EndObject();
  const LatencyMs latency = player.Latency();
  json.BeginObject("latency_ms");
  json.FieldDecimal("p50", latency.p50);
  json.FieldDecimal("p99", latency.p99);
  json.FieldDecimal("max", latency.max);
  json.EndObject();
  // Per run, and before each the time from the last slot of the one before to its first.
  json.BeginArray("runs");
  for (size_t n = 0; n < runs.size(); ++n) {
    json.BeginObject();
    json.FieldDecimal("rate", runs[n].rate);
    json.Field("played", runs[n].played);
    json.Field("underruns", runs[n].underruns);
    if (const double gap = n > 0 ? GapBetweenRuns(runs[n - 1], runs[n]) : -1; gap >= 0)
      json.FieldDecimal("gap_before_ms", gap * 1000);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace devsim
