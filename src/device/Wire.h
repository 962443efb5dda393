// The wire format of the link to the simulator, in one place: every command and reply layout, the
// start command, the data packet and its bit-plane slots, the static DAC block, and the parser of
// the byte stream the device sends during output. Pure functions over byte buffers; no I/O.
#ifndef RHEO_DEVICE_WIRE_H
#define RHEO_DEVICE_WIRE_H

#include <cstdint>

// ---- Commands and their replies ---------------------------------------------------------------
constexpr unsigned char kIdentifyCommand = 0xAA;
constexpr unsigned char kIdentifyReply[5] = {'R', 'H', '2', '0', 0};
constexpr unsigned char kModelQueryCommand = 0x55;  // 'U'
constexpr int kModelReplyLength = 19;
constexpr int kModelReplyMinimum = 18;
constexpr unsigned char kReadBlockCommand[5] = {0x12, 0x55, 0xAA, 0x00, 0x00};
constexpr unsigned char kBlockHeader[3] = {0x12, 0x55, 0xAA};
constexpr int kHWInfoSize = 64;
constexpr unsigned char kStopCommand = 0x53;   // 'S'
constexpr unsigned char kCloseCommand = 0x43;  // 'C'
constexpr int kLinkIdSize = 3;                 // command and reply alike
constexpr unsigned char kLinkIdHeader[2] = {0x44, 0x01};  // 'D', 1; the reply's third byte is the id

void BuildLinkIdCommand(unsigned char random, unsigned char command[kLinkIdSize]);

// ---- Start command ------------------------------------------------------------------------------
constexpr int kStartCommandSize = 4;

// Sample-clock reload value: 65536 - 6 MHz / rate + correction (79 with a hardware block, else
// 12), truncated toward zero in exact integer arithmetic and taken modulo 2^16, so every
// architecture sends the same bytes (rates below 92 wrap). rate must be positive.
uint16_t StartReloadValue(int deviceRate, bool hasBlock);
// 0x00, reload big-endian, the range byte (range / 5 * 5 + 0.01, truncated).
void BuildStartCommand(uint16_t reload, double rangeMv, unsigned char command[kStartCommandSize]);

// ---- Data packets -------------------------------------------------------------------------------
constexpr int kPacketSize = 3200;
constexpr int kPacketBlocks = 50;
constexpr int kBlockSize = 64;
constexpr int kBlockHeaderSize = 4;
constexpr int kPacketMarkerOffset = 322;  // byte 2 of block 5
constexpr unsigned char kPacketMarker = 'E';
constexpr int kChannels = 8;

inline int SlotBytes(bool wide) { return wide ? 16 : 12; }
inline int SlotsPerBlock(bool wide) { return wide ? 3 : 5; }
inline int SamplesPerPacket(bool wide) { return kPacketBlocks * SlotsPerBlock(wide); }

// Writes the header of one 64-byte block: 0x01, the running sequence number, 0x00, 0x00.
void WritePacketBlockHeader(unsigned char* block, unsigned char sequence);
// Sets the marker byte of a finished packet.
void MarkPacket(unsigned char* packet);
// Bit planes of eight codes, most significant bit first: out[i] holds bit (bits - 1 - i) of every
// code, channel c in bit c. Only the low `bits` bits of each code (as 32-bit values) are sent.
void EncodeBitPlanes(const int codes[kChannels], int bits, unsigned char* out);

// ---- Static DAC block ---------------------------------------------------------------------------
constexpr int kStaticDacBlockSize = 64;
// 0x09 0x01 0x00 0x00, the twelve bit planes of code on all eight channels, zeros.
void BuildStaticDacBlock(int code, unsigned char block[kStaticDacBlockSize]);

// ---- Replies of known header and length ---------------------------------------------------------
// Finds a reply that starts with `header` in a stream that may carry stray bytes before it (a
// device still playing for a host that died, a late reply to an earlier command). Bytes that cannot
// begin the header are skipped; a partial header that turns out wrong is rescanned from its next
// byte, so a stray byte never shifts the reply.
class CReplyScanner {
 public:
  CReplyScanner(const unsigned char* header, int headerLength, unsigned char* reply,
                int replyLength);
  // Takes up to length bytes; returns how many it used (all of them until the reply is complete).
  int Feed(const unsigned char* data, int length);
  bool Complete() const { return m_nHave == m_nReplyLength; }
  // Bytes still needed for the reply as far as it has been matched.
  int Missing() const { return m_nReplyLength - m_nHave; }
  uint64_t Received() const { return m_nReceived; }

 private:
  void Push(unsigned char byte);
  const unsigned char* m_pHeader;
  int m_nHeaderLength;
  unsigned char* m_pReply;
  int m_nReplyLength;
  int m_nHave = 0;
  uint64_t m_nReceived = 0;
};

// ---- What the device sends during output --------------------------------------------------------
// 'N' + 1 byte: a data request; 'X' + 2 bytes: a delay report; 'S' + 14 bytes: a status report.
enum class DeviceReportKind { DataRequest, DelayReport, StatusReport };
constexpr int kMaxReportLength = 15;

struct DeviceReport {
  DeviceReportKind kind;
  int length;
  unsigned char bytes[kMaxReportLength];
};

// Delay in ms of a delay report: (byte 1 * 100 + byte 2) * 5.
inline int DelayOf(const DeviceReport& report) { return (report.bytes[1] * 100 + report.bytes[2]) * 5; }

// A status report, big-endian fields after the 'S': FIFO depth and size in packets (1 byte
// each), slots played and slots the clock found no data for since the start command (4 bytes
// each; the device counts an empty FIFO after the last packet too), malformed packets (2), the
// sequence number it expects next (1) and flags (1: bit 0 clock running, bit 1 request pending).
struct DeviceStatus {
  int fifoDepth, fifoSize;
  uint32_t samplesPlayed, underruns;
  int malformed, nextSequence, flags;
};
DeviceStatus StatusOf(const DeviceReport& report);

// Incremental parser of the device-to-host stream. A report cut across reads is kept until its
// last byte arrives; a byte that cannot start a report is counted and skipped, so payload bytes are
// never taken for requests and a request is never dropped because of where a read ended.
class CDeviceStreamParser {
 public:
  template <class Sink>
  void Feed(const unsigned char* data, int length, Sink&& sink) {
    for (int i = 0; i < length; ++i) {
      const unsigned char byte = data[i];
      if (m_nHave == 0) {
        const int need = ReportLength(byte);
        if (need == 0) {
          ++m_nUnclassified;
          continue;
        }
        m_Report.length = need;
        m_Report.kind = KindOf(byte);
      }
      m_Report.bytes[m_nHave++] = byte;
      if (m_nHave == m_Report.length) {
        m_nHave = 0;
        sink(static_cast<const DeviceReport&>(m_Report));
      }
    }
  }
  // A data request whose second byte has not come after a pause: the 'N' is the request (the
  // second byte carries nothing the library uses), so a device that sends it alone is still fed.
  // Should its second byte come after all, it is counted as unclassified.
  template <class Sink>
  void CompletePendingRequest(Sink&& sink) {
    if (m_nHave != 1 || m_Report.kind != DeviceReportKind::DataRequest) return;
    m_nHave = 0;
    m_Report.length = 1;
    sink(static_cast<const DeviceReport&>(m_Report));
  }
  void Reset() { m_nHave = 0; m_nUnclassified = 0; }
  uint64_t UnclassifiedBytes() const { return m_nUnclassified; }
  // Bytes of a report still waiting for its end.
  int PendingBytes() const { return m_nHave; }

  static int ReportLength(unsigned char first);  // 0: not the first byte of any report
  static DeviceReportKind KindOf(unsigned char first);

 private:
  DeviceReport m_Report{};
  int m_nHave = 0;
  uint64_t m_nUnclassified = 0;
};

#endif  // RHEO_DEVICE_WIRE_H
