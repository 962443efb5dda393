// Byte layouts of the link; see Wire.h.
#include "device/Wire.h"

#include <cstring>

#include "platform/ByteReader.h"

namespace {
constexpr int64_t kDeviceClockHz = 6000000;
constexpr int64_t kReloadBase = 65536;
constexpr int64_t kReloadCorrectionWithBlock = 79;
constexpr int64_t kReloadCorrectionWithoutBlock = 12;
constexpr unsigned char kStaticDacHeader[4] = {0x09, 0x01, 0x00, 0x00};
constexpr int kStaticDacBits = 12;
}  // namespace

void BuildLinkIdCommand(unsigned char random, unsigned char command[kLinkIdSize]) {
  command[0] = kLinkIdHeader[0];
  command[1] = kLinkIdHeader[1];
  command[2] = random;
}

// The wire carries 16 bits, so the result is taken in 64-bit integers first and cut down last. At
// 250 samples/s without a block, base is 65548 and value is 10387000 / 250 = 41548, sent as 0xA2
// 0x4C.
uint16_t StartReloadValue(int deviceRate, bool hasBlock) {
  const int64_t rate = deviceRate > 0 ? deviceRate : 1;
  const int64_t base =
      kReloadBase + (hasBlock ? kReloadCorrectionWithBlock : kReloadCorrectionWithoutBlock);
  // (base * rate - clock) / rate is the exact value; C++ division truncates toward zero.
  const int64_t value = (base * rate - kDeviceClockHz) / rate;
  // A slow rate makes value negative. Conversion to unsigned is modular, so the mask gives the
  // value modulo 65536: rate 50 without a block gives -54452, sent as 11084.
  return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu);
}

void BuildStartCommand(uint16_t reload, double rangeMv, unsigned char command[kStartCommandSize]) {
  command[0] = 0x00;
  command[1] = static_cast<unsigned char>(reload >> 8);
  command[2] = static_cast<unsigned char>(reload & 0xFF);
  // The 0.01 keeps a product that rounds to just under a whole number from being truncated to one
  // less.
  command[3] = static_cast<unsigned char>(static_cast<int>(rangeMv / 5.0 * 5.0 + 0.01));
}

void WritePacketBlockHeader(unsigned char* block, unsigned char sequence) {
  block[0] = 0x01;
  block[1] = sequence;
  block[2] = 0x00;
  block[3] = 0x00;
}

// The offset is 5 * 64 + 2, a header byte that WritePacketBlockHeader zeroes, so the marker must
// be set after block 5's header is written.
void MarkPacket(unsigned char* packet) { packet[kPacketMarkerOffset] = kPacketMarker; }

void EncodeBitPlanes(const int codes[kChannels], int bits, unsigned char* out) {
  for (int i = 0; i < bits; ++i) {
    const int bit = bits - 1 - i;
    unsigned char plane = 0;
    // The cast to unsigned makes the shift of a negative code well defined: -1 sends a 1 in every
    // plane.
    for (int c = 0; c < kChannels; ++c)
      plane |= static_cast<unsigned char>(((static_cast<uint32_t>(codes[c]) >> bit) & 1u) << c);
    out[i] = plane;
  }
}

void BuildStaticDacBlock(int code, unsigned char block[kStaticDacBlockSize]) {
  memset(block, 0, kStaticDacBlockSize);
  memcpy(block, kStaticDacHeader, sizeof kStaticDacHeader);
  int codes[kChannels];
  for (int& channelCode : codes) channelCode = code;
  // The planes fill bytes 4 to 15. All channels share one code, so each plane is 0xFF or 0x00:
  // code 2048 sets byte 4 alone.
  EncodeBitPlanes(codes, kStaticDacBits, block + sizeof kStaticDacHeader);
}

CReplyScanner::CReplyScanner(const unsigned char* header, int headerLength, unsigned char* reply,
                             int replyLength)
    : m_pHeader(header), m_nHeaderLength(headerLength), m_pReply(reply),
      m_nReplyLength(replyLength) {}

// Stops at the byte that completes the reply and leaves the rest to the caller. The Complete()
// test also keeps Push from writing past the reply buffer. Skipped bytes count as received too.
int CReplyScanner::Feed(const unsigned char* data, int length) {
  int used = 0;
  while (used < length && !Complete()) {
    Push(data[used++]);
    ++m_nReceived;
  }
  return used;
}

void CReplyScanner::Push(unsigned char byte) {
  m_pReply[m_nHave++] = byte;
  // Drop leading bytes until what is held could still be the reply's start.
  int start = 0;
  // Ends at the latest when nothing is held, since comparing zero bytes matches. With header 12 55
  // AA, a second 12 after the first fails at start 0 and matches at start 1, so one 12 stays held.
  for (;;) {
    const int held = m_nHave - start;
    const int compare = held < m_nHeaderLength ? held : m_nHeaderLength;
    if (memcmp(m_pReply + start, m_pHeader, static_cast<size_t>(compare)) == 0) break;
    ++start;
  }
  if (start > 0) {
    memmove(m_pReply, m_pReply + start, static_cast<size_t>(m_nHave - start));
    m_nHave -= start;
  }
}

// Lengths include the letter itself. None may exceed kMaxReportLength, the size of the array Feed
// fills.
int CDeviceStreamParser::ReportLength(unsigned char first) {
  switch (first) {
    case 'N': return 2;
    case 'X': return 3;
    case 'S': return 15;
    default: return 0;
  }
}

// Feed asks only after ReportLength accepted the byte, so there the default case means 'N'.
DeviceReportKind CDeviceStreamParser::KindOf(unsigned char first) {
  switch (first) {
    case 'X': return DeviceReportKind::DelayReport;
    case 'S': return DeviceReportKind::StatusReport;
    default: return DeviceReportKind::DataRequest;
  }
}

// Expects a complete 'S' report, because it reads all 15 bytes without looking at kind or length.
DeviceStatus StatusOf(const DeviceReport& report) {
  const unsigned char* b = report.bytes;
  return {b[1], b[2], ReadBE32(b + 3), ReadBE32(b + 7), ReadBE16(b + 11), b[13], b[14]};
}
