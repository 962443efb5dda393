// The wire format: the example bytes of the commands, start command, slots and static DAC block,
// replies found behind stray bytes, and the parser of the device's stream cut at every boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "device/Wire.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The worked values fix the correction at 79 with the block and 12 without: at 1000 Hz, 65536 + 79
// - 6000 = 59615 and 65536 + 12 - 6000 = 59548. Truncation is toward zero and comes before the
// wrap. Rounding down instead would turn -319.07 into -320 and give 65216 at 91 Hz.
TEST(Wire, StartCommandReloadValueIsExactAndWrapsBelow92PerSecond) {
  // Each value is trunc(65536 - 6e6 / rate + correction) mod 2^16, worked by hand.
  const struct {
    int rate;
    bool block;
    unsigned int reload;
  } cases[] = {
      {1000, true, 59615}, {500, true, 53615}, {360, true, 48948}, {250, true, 41615},
      {1000, false, 59548}, {128, true, 18740},
      {100000, true, 19},   // 65555 wraps
      {92, true, 397},      // 65615 - 65217.39
      {91, true, 65217},    // 65615 - 65934.07 = -319.07 -> -319 -> 65217
      {50, true, 11151},    // 65615 - 120000 = -54385 -> 11151
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartReloadValue(c.rate, c.block), c.reload) << c.rate << " Hz";
  }
  unsigned char command[kStartCommandSize];
  BuildStartCommand(59615, 5.0, command);
  // The reload value goes out high byte first, in bytes 1 and 2: 59615 is 0xE8DF. Only the first
  // four bytes of the command are compared.
  EXPECT_EQ(Bytes(command, command + 4), (Bytes{0x00, 0xE8, 0xDF, 0x05}));
  BuildStartCommand(48948, 5.0, command);
  EXPECT_EQ(Bytes(command, command + 4), (Bytes{0x00, 0xBF, 0x34, 0x05}));
}

TEST(Wire, BitPlanesOfSlotsAndTheStaticDacBlock) {
  unsigned char slot12[12];
  // Each output byte is one bit plane, highest bit first, and channel n sits in bit n of that
  // byte. All eight values have bit 11 set, so byte 0 is 0xFF. Below that only channel 1 has bits:
  // 4048 is 0xFD0, which gives 0x02 in each plane except bit 5 and the last four.
  const int frame12[8] = {2048, 4048, 2048, 2048, 2048, 2048, 2048, 2048};
  EncodeBitPlanes(frame12, 12, slot12);
  EXPECT_EQ(Bytes(slot12, slot12 + 12),
            (Bytes{0xFF, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x02, 0, 0, 0, 0}));
  unsigned char slot16[16];
  // Three different values tell the channels apart. Bit 15 is set in channels 0 and 1 (0x03), bit
  // 9 in channels 2 to 7 (0xFC), and bit 8 in channels 1 to 7 (0xFE).
  const int frame16[8] = {32768, 64768, 768, 768, 768, 768, 768, 768};
  EncodeBitPlanes(frame16, 16, slot16);
  EXPECT_EQ(Bytes(slot16, slot16 + 16),
            (Bytes{0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0xFC, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}));

  const struct {
    int code;
    Bytes planes;  // bytes 4 to 15
  } blocks[] = {
      {0x800, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFF, Bytes(12, 0xFF)},
      {0x1FFF, Bytes(12, 0xFF)},  // bit 12 is not sent
  };
  for (const auto& c : blocks) {
    unsigned char block[kStaticDacBlockSize];
    BuildStaticDacBlock(c.code, block);
    // Starting from zeros also checks that bytes 2, 3 and 16 to 63 are cleared, since the block
    // array is not initialised.
    Bytes expected(64, 0);
    expected[0] = 0x09;
    expected[1] = 0x01;
    for (size_t i = 0; i < c.planes.size(); ++i) expected[4 + i] = c.planes[i];
    EXPECT_EQ(Bytes(block, block + 64), expected) << c.code;
  }
}

TEST(Wire, PacketBlockHeaderAndMarker) {
  unsigned char packet[kPacketSize] = {};
  for (int b = 0; b < kPacketBlocks; ++b)
    WritePacketBlockHeader(packet + b * kBlockSize, static_cast<unsigned char>(250 + b));
  MarkPacket(packet);
  EXPECT_EQ(Bytes(packet, packet + 4), (Bytes{0x01, 250, 0, 0}));
  // Block 6 is given 250 + 6 = 256, which the cast in the loop reduces to 0.
  EXPECT_EQ(packet[64 * 6 + 1], 0) << "the sequence wraps from 255 to 0";
  // Byte 322 is byte 2 of block 5, as 5 * 64 + 2 = 322.
  EXPECT_EQ(packet[322], 'E');
  EXPECT_EQ(SamplesPerPacket(false), 250);
  EXPECT_EQ(SamplesPerPacket(true), 150);
}

// Feeds bytes in the given chunks; returns whether the reply was found and what it holds.
std::string Scan(const Bytes& header, int replyLength, const Bytes& stream, size_t chunk) {
  Bytes reply(static_cast<size_t>(replyLength));
  CReplyScanner scanner(header.data(), static_cast<int>(header.size()), reply.data(), replyLength);
  // As the port is read: never more than the reply still misses, at most chunk at a time.
  for (size_t at = 0; at < stream.size() && !scanner.Complete();) {
    // Missing() has to stay above zero until Complete() is true. With n at 0 the loop would never
    // advance.
    const size_t n = std::min({chunk, stream.size() - at, static_cast<size_t>(scanner.Missing())});
    if (scanner.Feed(stream.data() + at, static_cast<int>(n)) != static_cast<int>(n))
      return "bytes left unused";
    at += n;
  }
  return scanner.Complete() ? std::string(reply.begin(), reply.end()) : "none";
}

TEST(Wire, RepliesAreFoundBehindStrayBytes) {
  const Bytes ident(kIdentifyReply, kIdentifyReply + 5);
  const Bytes link(kLinkIdHeader, kLinkIdHeader + 2);
  // Built from a range because the reply ends in a zero byte, which a conversion from a C string
  // would drop.
  const std::string identText(ident.begin(), ident.end());
  const struct {
    const char* what;
    Bytes header;
    int length;
    Bytes stream;
    std::string found;
  } cases[] = {
      {"clean", ident, 5, ident, identText},
      {"data requests of a dead host before it", ident, 5,
       {'N', 0, 'N', 0, 'N', 0, 'R', 'H', '2', '0', 0}, identText},
      {"a partial header restarts inside itself", ident, 5, {'R', 'R', 'H', '2', '0', 0},
       identText},
      {"garbled", ident, 5, {'R', 'H', '2', '1', 0}, "none"},
      {"cut short", ident, 5, {'R', 'H', '2', '0'}, "none"},
      {"link id behind a request", link, 3, {'N', 0, 'D', 0x01, 0x2A}, "D\x01*"},
      {"link id whose id byte looks like a header", link, 3, {'D', 'D', 0x01, 'D'}, "D\x01" "D"},
  };
  for (const auto& c : cases) {
    // Even a chunk of 64 is capped by what the reply misses. The 11-byte stream with three
    // requests is fed as 5, 5 and 1 bytes, so the header begins inside the second piece.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{64}}) {
      EXPECT_EQ(Scan(c.header, c.length, c.stream, chunk), c.found) << c.what << ", chunk " << chunk;
    }
  }
}

struct Decoded {
  std::vector<std::string> reports;
  uint64_t unclassified = 0;
  int pending = 0;
};

// The cuts must ascend and stay within the stream. One parser takes all the pieces, so a report
// begun in one can end in a later one.
Decoded Parse(const Bytes& stream, const std::vector<size_t>& cuts) {
  CDeviceStreamParser parser;
  Decoded out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t to : ends) {
    parser.Feed(stream.data() + from, static_cast<int>(to - from), [&](const DeviceReport& r) {
      std::string text(reinterpret_cast<const char*>(r.bytes), static_cast<size_t>(r.length));
      // The decoded delay is appended to the raw bytes, so comparing strings checks both.
      if (r.kind == DeviceReportKind::DelayReport) text.append(1, '=').append(std::to_string(DelayOf(r)));
      out.reports.push_back(text);
    });
    from = to;
  }
  out.unclassified = parser.UnclassifiedBytes();
  out.pending = parser.PendingBytes();
  return out;
}

// A stream as a device sends it with delay and status reports every packet: the status payload
// holds 'N' and 'X' bytes that must not be taken for reports, and one byte is noise.
Bytes RecordedStream() {
  Bytes status = {'S', 'N', 0, 'X', 1, 2, 'N', 'S', 0, 0, 0, 0, 0, 0, 0};
  Bytes s = {'N', 0, 'X', 1, 2};
  s.insert(s.end(), status.begin(), status.end());
  // In the closing pair the second 'N' is the data byte of the first, not the start of another
  // report.
  const Bytes tail = {'N', 7, 0x99, 'X', 0, 0, 'N', 'N'};
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

// Strings with zero bytes need an explicit length. The six reports cover 2 + 3 + 15 + 2 + 3 + 2 =
// 27 of the 28 stream bytes, and the noise byte is the last one.
const std::vector<std::string> kRecordedReports = {
    std::string("N\0", 2), "X\x01\x02=510",
    std::string("SN\0X\x01\x02NS\0\0\0\0\0\0\0", 15),
    "N\x07", std::string("X\0\0=0", 5), "NN"};

TEST(Wire, StreamParserGivesTheSameReportsWhereverReadsEnd) {
  const Bytes stream = RecordedStream();
  const Decoded whole = Parse(stream, {});
  EXPECT_EQ(whole.reports, kRecordedReports);
  EXPECT_EQ(whole.unclassified, 1u) << "the 0x99";
  EXPECT_EQ(whole.pending, 0);

  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Decoded split = Parse(stream, {cut});
    EXPECT_EQ(split.reports, kRecordedReports) << "cut at byte " << cut;
    EXPECT_EQ(split.unclassified, 1u) << "cut at byte " << cut;
  }
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 7 bytes spread the 15-byte status report over at least three feeds, which a
      // single cut cannot do. The fixed seed repeats the same cuts in each run.
      at += 1 + random() % 7;
      // The last step can overshoot the stream, and such a cut would make Parse read past its end.
      if (at < stream.size()) cuts.push_back(at);
    }
    EXPECT_EQ(Parse(stream, cuts).reports, kRecordedReports) << "round " << round;
  }
}

TEST(Wire, StreamParserKeepsAReportCutAtTheEndUntilItsLastByte) {
  // A status report takes 15 bytes, so these four are only its beginning.
  const Bytes stream = {'S', 1, 2, 3};
  const Decoded d = Parse(stream, {});
  EXPECT_TRUE(d.reports.empty());
  EXPECT_EQ(d.pending, 4) << "held, neither dropped nor counted as unclassified";
  EXPECT_EQ(d.unclassified, 0u);
}

TEST(Wire, StatusReportFieldsAreBigEndian) {
  DeviceReport report{
      DeviceReportKind::StatusReport,
      15,
      {'S', 2, 3, 0x01, 0x02, 0x03, 0x04, 0x80, 0x00, 0x00, 0xFF, 0x01, 0x02, 200, 3}};
  const DeviceStatus status = StatusOf(report);
  EXPECT_EQ(status.fifoDepth, 2);
  EXPECT_EQ(status.fifoSize, 3);
  EXPECT_EQ(status.samplesPlayed, 0x01020304u);
  EXPECT_EQ(status.underruns, 0x800000FFu);
  EXPECT_EQ(status.malformed, 0x0102);
  EXPECT_EQ(status.nextSequence, 200);
  EXPECT_EQ(status.flags, 3);
}

}  // namespace
