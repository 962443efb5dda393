// Virtual simulator: a pseudo-terminal whose slave is linked as <dir>/ttyACM<port> and whose
// master side behaves like the simulator's firmware. Used in-process by the integration tests and
// wrapped by the rheo-devsim binary. It shares no code with the library on purpose: it is the
// independent other end of the link.
#ifndef RHEO_DEVSIM_VIRTUAL_SIMULATOR_H
#define RHEO_DEVSIM_VIRTUAL_SIMULATOR_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevicePlayer.h"
#include "MessageParser.h"
#include "PlaybackMessages.h"
#include "StaticDac.h"

namespace devsim {

struct Options {
  std::string dir = "/dev";          // where the node ttyACM<port> is linked
  int port = 0;
  int dacBits = 12;                  // 12 or 16: picks the model number of the default block
  std::vector<uint8_t> block;        // 64-byte hardware block, kept as given; empty = default
  bool noBlock = false;              // older device: block reads and writes get no reply
  std::string modelInfo = "RHEO2.0  TR1605123 ";  // 19-character model-information reply
  int modelInfoLength = 19;          // how many of its bytes are sent, 1 to 19
  std::vector<uint8_t> ident = {'R', 'H', '2', '0', 0};  // identification reply
  bool silent = false;               // never answer identification
  int linkId = 0x2A;                 // third byte of the link-id reply, 0 to 255
  double speed = 1.0;                // sample clock multiplier
  int bufferPackets = 2;             // device FIFO size in packets
  int delayReportMs = 0;             // period of delay reports while playing; 0 = none
  int statusReportMs = 0;            // period of status reports while playing; 0 = none
  double unplugAfterS = -1;          // < 0: never
  double replugAfterS = -1;          // < 0: never (counted from the unplug)
  // Faults of a device that misbehaves; the defaults describe one that does not.
  int blockReplyLength = 64;         // bytes of the block reply actually sent, 0 to 64
  bool silentAfterIdentify = false;  // answers one identification, then nothing until a replug
  int stopRequestsAfterPackets = -1; // no data request once a start has had this many packets
  std::vector<uint8_t> requestBytes = {'N', 0x00};  // what a data request consists of, 1 to 8
  int garbleEveryRequest = 0;        // every n-th data request has its first byte inverted
  int floodRequestsMs = 0;           // while playing, an extra data request every so many ms
  // A data request still unanswered while the FIFO is empty is sent again this often; 0 = never.
  int requestRepeatMs = 2000;
  int replyDelayMs = 0;              // every reply to a command leaves this long after it came
  int requestDelayMs = 0;            // every data request leaves this long after the FIFO had room
  int replyChunkBytes = 0;           // everything sent goes out in writes of at most this; 0 = whole
  std::string capturePath;           // CSV of played slots; empty = none
  std::string summaryPath;           // JSON summary written by Stop(); empty = none
  // How many played slots PlayedFrames() keeps in memory (the first ones); the binary keeps none.
  size_t keepPlayedFrames = 2000000;
};

// One run of the device: a start command up to the stop, close, identification or unplug that
// ended it.
struct RunRecord {
  double rate = 0;
  uint64_t played = 0, underruns = 0;  // of this run alone; final once ended
  bool ended = false;
  RunSlots slots;  // when its first and last slot were played
};

// Seconds from the last slot of run a to the first of run b (the next one); negative when either
// played none. A run played on from the one before without a pause gives one sample period.
double GapBetweenRuns(const RunRecord& a, const RunRecord& b);

class VirtualSimulator {
 public:
  explicit VirtualSimulator(Options options);
  ~VirtualSimulator();  // Stop()
  VirtualSimulator(const VirtualSimulator&) = delete;
  VirtualSimulator& operator=(const VirtualSimulator&) = delete;

  // Opens the pseudo-terminal, links the node, creates the capture file if one was asked for and
  // starts the device thread. False (with a one-sentence reason in *error) when an option is out
  // of range or the node or the capture file cannot be made, e.g. the node already exists.
  bool Start(std::string* error = nullptr);
  // Ends and joins the device thread, removes the node, closes the capture file, writes the
  // summary file if one was asked for. Idempotent.
  void Stop();

  // <dir>/ttyACM<port>
  const std::string& NodePath() const { return m_nodePath; }

  // Immediate unplug / replug, as --unplug-after / --replug-after do on their schedule.
  void Unplug();
  void Replug();
  bool IsPlugged() const;
  // Sends bytes the library did not ask for, at once (nothing while unplugged), in chunks of
  // Options::replyChunkBytes like everything else the device sends.
  void Inject(const std::vector<uint8_t>& bytes);

  uint64_t Count(MessageKind kind) const;
  uint64_t UnclassifiedBytes() const;
  // Waits until at least n messages of kind have been received; false on timeout.
  bool WaitForCount(MessageKind kind, uint64_t n, std::chrono::milliseconds timeout) const;

  // The hardware-information block as it stands now: the initial one, or the last one written.
  // It survives unplugs and replugs, like the device's flash.
  std::vector<uint8_t> Block() const;
  uint64_t BlockWritesStored() const;
  // One entry per static DAC block received, in order.
  std::vector<StaticDacBlock> StaticDacBlocks() const;
  std::vector<std::array<int, 8>> StaticDacCodes() const;

  // Playback, as counted so far (see DevicePlayer.h for what each count means).
  uint64_t SamplesPlayed() const;
  uint64_t Underruns() const;
  uint64_t AfterEnd() const;
  uint64_t Packets() const;
  uint64_t MalformedPackets() const;
  uint64_t UnrequestedPackets() const;
  uint64_t DataRequestsSent() const;
  // Every start command received, in order.
  std::vector<StartCommand> StartCommands() const;
  // The codes of every slot played, in play order, up to Options::keepPlayedFrames of them.
  std::vector<Frame> PlayedFrames() const;
  // Between a start command and the next stop, close or unplug.
  bool IsPlaying() const;
  // Waits until at least n slots have been played; false on timeout.
  bool WaitForSamplesPlayed(uint64_t n, std::chrono::milliseconds timeout) const;
  // Every run so far, in order, the one playing included.
  std::vector<RunRecord> Runs() const;

  // One JSON object with everything counted and recorded so far.
  std::string SummaryJson() const;

 private:
  struct Impl;
  Options m_options;
  std::string m_nodePath;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_VIRTUAL_SIMULATOR_H
