// The virtual simulator's message framing: kinds, splitting across reads, the settle rule that
// tells a block read from a block write, stray bytes, stalled partial messages, and that every
// byte fed comes out again in order. Also the decoding of a static DAC message's bit planes, of
// start commands and data packets, and the player's requests, clock and reports on made-up times.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "MessageParser.h"
#include "PlaybackMessages.h"
#include "DataPackets.h"
#include "DevicePlayer.h"
#include "StaticDac.h"

namespace {

using devsim::Clock;
using devsim::Message;
using devsim::MessageKind;
using devsim::MessageParser;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Silence after which the five bytes of a read command are taken as complete, since a block write
// may begin with the same five.
constexpr milliseconds kSettle{40};
// Silence after which any other unfinished message is given up.
constexpr milliseconds kStall{1000};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A message of total length bytes: the given head, then filler.
Bytes Padded(Bytes head, size_t length, uint8_t filler = 0) {
  // The filler also serves to set a last byte: eleven zeros padded to 12 with 0x80 end in 0x80.
  head.resize(length, filler);
  return head;
}

// Builds 50 blocks of 64 bytes, each with 01, its block number and two zeros ahead of 60 payload
// bytes. The payload varies with position and block, so lost or moved bytes show. It also contains
// bytes that start other messages, such as 0xAA at byte 24 of block 2 (24 * 7 + 2 = 170), which
// the parser must not take for commands.
Bytes MakePacket() {
  Bytes packet(3200, 0);
  for (size_t block = 0; block < 50; ++block) {
    packet[64 * block] = 0x01;
    packet[64 * block + 1] = static_cast<uint8_t>(block);
    for (size_t i = 4; i < 64; ++i) packet[64 * block + i] = static_cast<uint8_t>(i * 7 + block);
  }
  // Byte 322 is byte 2 of block 5 (5 * 64 + 2), the one place where that header byte is not zero.
  packet[322] = 'E';
  return packet;
}

const Bytes kPacket = MakePacket();
// Identical to the first five bytes of kBlockWriteZeroOp, so the bytes alone cannot tell the two
// apart; timing has to.
const Bytes kBlockRead = {0x12, 0x55, 0xAA, 0x00, 0x00};
const Bytes kStaticDac = Padded({0x09, 0x01, 0x00, 0x00, 0xFF}, 64);
const Bytes kBlockWrite = Padded({0x12, 0x55, 0xAA, 0xFF, 0x00, 0x00, 'T', 'A', 0x10}, 64, 0x5A);
// Operation bytes 00 00 like a read command: only the bytes that follow at once make it a write.
const Bytes kBlockWriteZeroOp = Padded({0x12, 0x55, 0xAA, 0x00, 0x00, 0x00, 'T', 'A'}, 64, 0x33);

struct Expected {
  MessageKind kind;
  Bytes bytes;
};

class ParserTest : public ::testing::Test {
 protected:
  // The callback stores into got, which is declared after parser, so it may run only once the
  // fixture is built. That holds because the test bodies are the first to feed bytes.
  MessageParser parser{[this](const Message& m) { got.push_back({m.kind, m.bytes}); }, kSettle,
                       kStall};
  std::vector<Expected> got;
  // Every time in a test is an offset from this instant and is passed in, so no test sleeps or
  // depends on how fast it runs.
  const Clock::time_point t0 = Clock::now();

  void Feed(const Bytes& bytes, Clock::time_point at) { parser.Feed(bytes.data(), bytes.size(), at); }

  // Feeds the bytes in chunks of chunk bytes (0: all at once), all at the same instant.
  void FeedChunked(const Bytes& bytes, size_t chunk, Clock::time_point at) {
    if (chunk == 0) chunk = bytes.size();
    // The last chunk is cut to what is left, so a chunk of 7 also works for messages of other
    // lengths.
    for (size_t i = 0; i < bytes.size(); i += chunk)
      parser.Feed(bytes.data() + i, std::min(chunk, bytes.size() - i), at);
  }

  void ExpectMessages(const std::vector<Expected>& want) {
    // A failed ASSERT leaves this helper only, not the test; it keeps the loop from reading past
    // the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(devsim::MessageKindName(got[i].kind), std::string(devsim::MessageKindName(want[i].kind)))
          << "message " << i;
      EXPECT_EQ(got[i].bytes, want[i].bytes) << "message " << i;
    }
  }
};

TEST_F(ParserTest, ClassifiesEachKindWholeOrSplitIntoManyFeeds) {
  const struct {
    const char* name;
    MessageKind kind;
    Bytes bytes;
  } cases[] = {
      {"identify", MessageKind::Identify, {0xAA}},
      {"model query", MessageKind::ModelQuery, {0x55}},
      {"stop", MessageKind::Stop, {'S'}},
      {"close", MessageKind::Close, {'C'}},
      {"link id", MessageKind::LinkId, {0x44, 0x01, 0x7F}},
      {"static dac", MessageKind::StaticDac, kStaticDac},
      {"start", MessageKind::Start, {0x00, 0xE8, 0xDF, 0x05}},
      {"data packet", MessageKind::DataPacket, kPacket},
      {"block write", MessageKind::BlockWrite, kBlockWrite},
      {"block write, zero operation", MessageKind::BlockWrite, kBlockWriteZeroOp},
      {"block read", MessageKind::BlockRead, kBlockRead},
      {"stray byte", MessageKind::Unclassified, {0x7E}},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte, and in sevens: 7 divides neither 64 nor 3200, so the chunk edges drift
    // across the block edges of long messages.
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      got.clear();
      FeedChunked(c.bytes, chunk, t0);
      if (c.kind == MessageKind::BlockRead) {
        EXPECT_TRUE(got.empty()) << "a read command must wait for its settle time";
        // All chunks arrived at t0, so the settle time ends at t0 + kSettle and this Tick is what
        // releases the read command.
        parser.Tick(t0 + kSettle);
      }
      ExpectMessages({{c.kind, c.bytes}});
      // The same parser serves every case, so anything left pending here would run into the next
      // message.
      EXPECT_EQ(parser.PendingBytes(), 0u);
      EXPECT_FALSE(parser.Deadline().has_value());
    }
  }
}

TEST_F(ParserTest, SettleTimeDecidesBetweenBlockReadAndBlockWrite) {
  // The same five bytes, followed by an identify byte after a gap.
  const struct {
    milliseconds gap;
    std::vector<Expected> want;
  } cases[] = {
      {kSettle - milliseconds(1), {}},  // still one message: a block write under way
      {kSettle, {{MessageKind::BlockRead, kBlockRead}, {MessageKind::Identify, {0xAA}}}},
      {kSettle * 3, {{MessageKind::BlockRead, kBlockRead}, {MessageKind::Identify, {0xAA}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("gap " + std::to_string(c.gap.count()) + " ms");
    got.clear();
    // A parser of its own for each case, because the first case ends with six bytes still pending.
    MessageParser fresh([this](const Message& m) { got.push_back({m.kind, m.bytes}); }, kSettle,
                        kStall);
    fresh.Feed(kBlockRead.data(), kBlockRead.size(), t0);
    ASSERT_TRUE(fresh.Deadline().has_value());
    EXPECT_EQ(*fresh.Deadline(), t0 + kSettle);
    // One millisecond short of the settle time nothing may come out, whatever the gap of the case.
    fresh.Tick(t0 + kSettle - milliseconds(1));
    EXPECT_TRUE(got.empty());
    const uint8_t next = 0xAA;
    // No Tick comes at the deadline itself, so Feed has to settle what has expired before it looks
    // at the new byte. At a gap of 39 ms the byte joins the five; from 40 ms on the read command
    // is reported first and AA is an identify.
    fresh.Feed(&next, 1, t0 + c.gap);
    ExpectMessages(c.want);
    EXPECT_EQ(fresh.PendingBytes(), c.want.empty() ? 6u : 0u);
  }
}

// The remaining 59 bytes come 10 ms after the first five, inside the settle time, so the zero
// operation bytes do not end the message early.
TEST_F(ParserTest, BlockWriteWithZeroOperationCompletesAcrossFeedsWithinSettle) {
  Feed(Bytes(kBlockWriteZeroOp.begin(), kBlockWriteZeroOp.begin() + 5), t0);
  Feed(Bytes(kBlockWriteZeroOp.begin() + 5, kBlockWriteZeroOp.end()), t0 + milliseconds(10));
  ExpectMessages({{MessageKind::BlockWrite, kBlockWriteZeroOp}});
}

// Only the head byte is given up; the bytes after it are looked at again as possible heads. In 44
// 44 01 2A the first 44 is stray and the second starts a whole link id, which would be lost if
// both were dropped.
TEST_F(ParserTest, BadFollowUpByteMakesOneStrayByteAndParsingResumesAtTheNext) {
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<Expected> want;
  } cases[] = {
      {"link id, second byte not 01",
       {0x44, 0x44, 0x01, 0x2A},
       {{MessageKind::Unclassified, {0x44}}, {MessageKind::LinkId, {0x44, 0x01, 0x2A}}}},
      {"link id, second byte identify",
       {0x44, 0xAA},
       {{MessageKind::Unclassified, {0x44}}, {MessageKind::Identify, {0xAA}}}},
      {"block, second byte not 55",
       {0x12, 0xAA, 'C'},
       {{MessageKind::Unclassified, {0x12}}, {MessageKind::Identify, {0xAA}},
        {MessageKind::Close, {'C'}}}},
      {"block, third byte not AA",
       {0x12, 0x55, 'S'},
       {{MessageKind::Unclassified, {0x12}}, {MessageKind::ModelQuery, {0x55}},
        {MessageKind::Stop, {'S'}}}},
      {"static dac, second byte not 01",
       Concat({{0x09}, kStaticDac}),
       {{MessageKind::Unclassified, {0x09}}, {MessageKind::StaticDac, kStaticDac}}},
      {"static dac, fourth byte not 00",
       {0x09, 0x01, 0x00, 0xAA},
       // 01 00 AA: the 01 starts a data packet, which stays pending.
       {{MessageKind::Unclassified, {0x09}}}},
  };
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      got.clear();
      MessageParser fresh([this](const Message& m) { got.push_back({m.kind, m.bytes}); }, kSettle,
                          kStall);
      // With chunk 0 the step is the whole length, so the loop runs once.
      for (size_t i = 0; i < c.bytes.size(); i += chunk ? chunk : c.bytes.size())
        fresh.Feed(c.bytes.data() + i, chunk ? chunk : c.bytes.size(), t0);
      ExpectMessages(c.want);
      size_t out = 0;
      for (const Expected& e : got) out += e.bytes.size();
      // Bytes reported plus bytes pending must equal bytes fed. In the last case that is 1
      // reported and 3 pending, out of 4.
      EXPECT_EQ(out + fresh.PendingBytes(), c.bytes.size());
    }
  }
}

TEST_F(ParserTest, StalledPartialMessageBecomesUnclassifiedBytes) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"link id head", {0x44}},
      {"link id without its byte", {0x44, 0x01}},
      {"start cut short", {0x00, 0xE8}},
      {"read command cut short", {0x12, 0x55, 0xAA, 0x00}},
      {"block write cut short", Bytes(kBlockWrite.begin(), kBlockWrite.begin() + 20)},
      {"data packet cut short", Bytes(kPacket.begin(), kPacket.begin() + 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    MessageParser fresh([this](const Message& m) { got.push_back({m.kind, m.bytes}); }, kSettle,
                        kStall);
    // The stall counts from the last byte, not the first.
    const Bytes head(c.bytes.begin(), c.bytes.begin() + 1);
    const Bytes rest(c.bytes.begin() + 1, c.bytes.end());
    // The rest follows 900 ms after the head, so the deadline moves to 1900 ms; counted from the
    // head it would have been 1000. A case of one byte has no rest and keeps t0.
    const auto last = rest.empty() ? t0 : t0 + milliseconds(900);
    fresh.Feed(head.data(), head.size(), t0);
    // For the one-byte case this feeds nothing, at t0, and must leave the message and its deadline
    // as they are.
    fresh.Feed(rest.data(), rest.size(), last);
    ASSERT_TRUE(fresh.Deadline().has_value());
    EXPECT_EQ(*fresh.Deadline(), last + kStall);
    fresh.Tick(last + kStall - milliseconds(1));
    EXPECT_TRUE(got.empty());
    fresh.Tick(last + kStall);
    // A stalled message comes out as one unclassified piece, however long, unlike a wrong
    // follow-up byte, which gives up the head alone.
    ExpectMessages({{MessageKind::Unclassified, c.bytes}});
    EXPECT_EQ(fresh.PendingBytes(), 0u);
    EXPECT_FALSE(fresh.Deadline().has_value());
  }
}

TEST_F(ParserTest, ByteAfterTheStallStartsAFreshMessage) {
  Feed({0x44, 0x01}, t0);
  // Feed checks the stall before it takes the byte, so the result does not depend on a Tick in
  // between.
  Feed({0x2A}, t0 + kStall);  // would have completed the link id, but came too late
  ExpectMessages({{MessageKind::Unclassified, {0x44, 0x01}}, {MessageKind::Unclassified, {0x2A}}});
}

// Flush does not wait: five bytes that form a whole read command are reported as one at once,
// while a start command of three bytes out of four comes out unclassified.
TEST_F(ParserTest, FlushReportsWhatIsPendingAsItStands) {
  Feed(kBlockRead, t0);
  parser.Flush();
  Feed({0x00, 0xE8, 0xDF}, t0);
  parser.Flush();
  parser.Flush();  // nothing left: no message
  ExpectMessages({{MessageKind::BlockRead, kBlockRead},
                  {MessageKind::Unclassified, {0x00, 0xE8, 0xDF}}});
}

TEST_F(ParserTest, SeveralMessagesInOneFeed) {
  // The read command stands last on purpose: any byte fed at the same instant behind it would turn
  // it into the beginning of a block write.
  const Bytes stream = Concat({{0xAA, 0x55, 0x44, 0x01, 0x2A, 0x7E, 0x00, 0xE8, 0xDF, 0x05},
                               kPacket, {'S', 'C'}, kStaticDac, kBlockWrite, kBlockRead});
  Feed(stream, t0);
  parser.Tick(t0 + kSettle);
  ExpectMessages({{MessageKind::Identify, {0xAA}},
                  {MessageKind::ModelQuery, {0x55}},
                  {MessageKind::LinkId, {0x44, 0x01, 0x2A}},
                  {MessageKind::Unclassified, {0x7E}},
                  {MessageKind::Start, {0x00, 0xE8, 0xDF, 0x05}},
                  {MessageKind::DataPacket, kPacket},
                  {MessageKind::Stop, {'S'}},
                  {MessageKind::Close, {'C'}},
                  {MessageKind::StaticDac, kStaticDac},
                  {MessageKind::BlockWrite, kBlockWrite},
                  {MessageKind::BlockRead, kBlockRead}});
}

// Kinds are not checked here, only that the bytes of all messages, joined in order, give the
// stream again. This must hold whichever way the timing cuts the messages.
TEST_F(ParserTest, EveryByteFedComesOutOnceAndInOrder) {
  // Message heads mixed with noise, fed in random chunks with random gaps, some past the settle
  // or stall time.
  std::mt19937 random(12345);
  // The seed above is fixed, so every run gets the same stream, chunks and gaps, and a failure can
  // be repeated.
  const uint8_t heads[] = {0xAA, 0x55, 0x53, 0x43, 0x44, 0x01, 0x09, 0x12, 0x00, 0xAA, 0x7E};
  Bytes stream;
  while (stream.size() < 40000) {
    switch (random() % 4) {
      case 0: stream.push_back(heads[random() % sizeof heads]); break;
      case 1: stream.insert(stream.end(), kBlockRead.begin(), kBlockRead.end()); break;
      case 2: stream.insert(stream.end(), kStaticDac.begin(), kStaticDac.end()); break;
      default: stream.push_back(static_cast<uint8_t>(random())); break;
    }
  }
  auto at = t0;
  for (size_t i = 0; i < stream.size();) {
    const size_t n = std::min<size_t>(1 + random() % 200, stream.size() - i);
    parser.Feed(stream.data() + i, n, at);
    i += n;
    // About one gap in three is drawn from 0 to 1499 ms and so can pass the settle or the stall
    // time; the others stay below 5 ms and keep messages together.
    at += milliseconds(random() % 3 == 0 ? random() % 1500 : random() % 5);
    if (random() % 5 == 0) parser.Tick(at);
  }
  // Brings out the unfinished message at the end of the stream, without which the comparison would
  // miss its bytes.
  parser.Flush();
  Bytes out;
  for (const Expected& e : got) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  EXPECT_EQ(out.size(), stream.size());
  EXPECT_TRUE(out == stream);
  EXPECT_EQ(parser.PendingBytes(), 0u);
}

// Each of the twelve bytes carries one bit of all eight codes: byte 0 the top bit (0x800), byte 11
// the lowest, with bit k of a byte belonging to channel k. In the last case 02 in the first two
// bytes gives channel 1 the code 0x800 + 0x400 = 0xC00, 40 in byte 10 gives channel 6 the value 2,
// and 01 in byte 11 gives channel 0 the value 1.
TEST(StaticDacDecoding, BitPlanesMapToChannelsMostSignificantBitFirst) {
  using Codes = std::array<int, 8>;
  const struct {
    const char* name;
    Bytes planes;  // bytes 4 to 15
    Codes codes;
    bool allEqual;
  } cases[] = {
      {"zero", Bytes(12, 0x00), {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"0x800 everywhere", Padded({0xFF}, 12),
       {0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800}, true},
      {"0xFFF everywhere", Bytes(12, 0xFF),
       {0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF}, true},
      {"top bit of channel 0 only", Padded({0x01}, 12), {0x800, 0, 0, 0, 0, 0, 0, 0}, false},
      {"lowest bit of channel 7 only", Padded(Bytes(11, 0x00), 12, 0x80),
       {0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"channels differ",
       {0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01},
       {1, 0xC00, 0, 0, 0, 0, 2, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four head bytes and twelve plane bytes leave 48 zeros up to 64, which is why restZero holds
    // in every case.
    const Bytes block = Padded(Concat({{0x09, 0x01, 0x00, 0x00}, c.planes}), 64);
    const devsim::StaticDacBlock decoded = devsim::DecodeStaticDac(block);
    EXPECT_EQ(decoded.codes, c.codes);
    EXPECT_EQ(decoded.allEqual, c.allEqual);
    EXPECT_TRUE(decoded.restZero);
  }
}

TEST(StaticDacDecoding, ReportsNonZeroBytesAfterTheBitPlanes) {
  // The first byte after the planes, one in the middle and the last of the block: the check has to
  // cover the whole tail, both ends included.
  for (const size_t index : {size_t{16}, size_t{40}, size_t{63}}) {
    SCOPED_TRACE(index);
    Bytes block = Padded({0x09, 0x01, 0x00, 0x00, 0xFF}, 64);
    block[index] = 0x01;
    const devsim::StaticDacBlock decoded = devsim::DecodeStaticDac(block);
    EXPECT_FALSE(decoded.restZero);
    EXPECT_EQ(decoded.codes[3], 0x800);  // the tail does not leak into the codes
  }
}

// ---- playback messages ----

using devsim::DecodedPacket;
using devsim::DeviceOutput;
using devsim::Frame;
using devsim::DevicePlayer;
using devsim::PlayerSettings;

// Takes two digits per byte; an odd digit at the end is ignored, and text that does not start with
// a hex digit makes stoi throw.
Bytes FromHex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Slots use the same planes as the static message, with as many bytes as the code has bits. In the
// 12-bit slot channel 1 is set in bytes 0 to 5 and 7: 2048 + 1024 + 512 + 256 + 128 + 64 + 16 =
// 4048. In the 16-bit slot FC and FE, bytes 6 and 7, give channels 2 to 7 the codes 512 + 256 =
// 768.
TEST(PlaybackMessages, DecodesSlotsFromTheirBitPlanes) {
  const struct {
    int bits;
    Bytes slot;
    Frame codes;
  } cases[] = {
      {12, FromHex("FF0202020202000200000000"),
       {2048, 4048, 2048, 2048, 2048, 2048, 2048, 2048}},
      {16, FromHex("030202020202FCFE0000000000000000"),
       {32768, 64768, 768, 768, 768, 768, 768, 768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    ASSERT_EQ(c.slot.size(), static_cast<size_t>(c.bits));
    EXPECT_EQ(devsim::DecodeSlot(c.slot.data(), c.bits), c.codes);
  }
}

TEST(PlaybackMessages, DecodesEverySlotOfAPacketInOrder) {
  for (const int bits : {12, 16}) {
    SCOPED_TRACE(bits);
    const std::vector<Frame> frames = PacketFrames(3, bits);
    const DecodedPacket decoded = devsim::DecodeDataPacket(EncodeDataPacket(frames, bits, 0), bits, 0);
    EXPECT_EQ(decoded.frames, frames);
    EXPECT_FALSE(decoded.faults.Any());
    // Blocks 0 to 49 were used up, so the next packet has to start at 50.
    EXPECT_EQ(decoded.nextSequence, 50);
  }
}

TEST(PlaybackMessages, FlagsDamagedFramingBySort) {
  const struct {
    const char* name;
    uint8_t sent;      // sequence number the packet's block 0 carries
    uint8_t expected;  // the one the device expects
    std::function<void(Bytes&)> damage;
    // badHeader is for a wrong first byte or a byte 2 or 3 that should be zero, badSequence for a
    // block number out of turn, and missingMarker for no 'E' at byte 322. An 'E' one byte late
    // raises two of them: the marker is missing, and byte 3 of block 5 is not zero.
    bool badHeader, badSequence, missingMarker;
    // In each case the number sent plus 50, modulo 256, whatever was expected: 250 gives 300 - 256
    // = 44. The device thus follows the host after a jump and reports it once, not on every later
    // packet.
    uint8_t next;
  } cases[] = {
      {"intact", 0, 0, [](Bytes&) {}, false, false, false, 50},
      {"wraps from 255 to 0", 250, 250, [](Bytes&) {}, false, false, false, 44},
      {"block 7 starts with 02", 0, 0, [](Bytes& p) { p[64 * 7] = 0x02; }, true, false, false, 50},
      {"byte 3 of block 0 set", 0, 0, [](Bytes& p) { p[3] = 0x01; }, true, false, false, 50},
      {"marker in block 6 too", 0, 0, [](Bytes& p) { p[64 * 6 + 2] = 'E'; },
       true, false, false, 50},
      {"marker missing", 0, 0, [](Bytes& p) { p[322] = 0x00; }, false, false, true, 50},
      {"marker one byte late", 0, 0, [](Bytes& p) { p[322] = 0x00; p[323] = 'E'; },
       true, false, true, 50},
      {"block 20 repeats 19", 0, 0, [](Bytes& p) { p[64 * 20 + 1] = 19; }, false, true, false, 50},
      {"starts one ahead", 1, 0, [](Bytes&) {}, false, true, false, 51},
      {"restarts at 0 mid-stream", 0, 50, [](Bytes&) {}, false, true, false, 50},
      {"everything wrong", 9, 0, [](Bytes& p) { p[322] = 'F'; p[64 * 49 + 2] = 1; },
       true, true, true, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = PacketFrames(1, 12);
    Bytes packet = EncodeDataPacket(frames, 12, c.sent);
    // Each damage touches bytes 0 to 3 of a block only, never the payload, so the frames must
    // still decode as encoded.
    c.damage(packet);
    const DecodedPacket decoded = devsim::DecodeDataPacket(packet, 12, c.expected);
    EXPECT_EQ(decoded.faults.badHeader, c.badHeader);
    EXPECT_EQ(decoded.faults.badSequence, c.badSequence);
    EXPECT_EQ(decoded.faults.missingMarker, c.missingMarker);
    EXPECT_EQ(decoded.nextSequence, c.next);
    EXPECT_EQ(decoded.frames, frames) << "the slots are decoded whatever the framing";
  }
}

// Bytes 1 and 2 are the reload value, high byte first. A sample lasts 65536 - reload ticks plus 79
// with the block or 12 without, at 6 million ticks a second. For E8 DF that is 65536 - 59615 + 79
// = 6000 ticks, or 1000 Hz; without the block it is 5933 ticks, about 1011 Hz. Byte 3 is passed on
// as the range.
TEST(PlaybackMessages, DecodesTheStartCommandWithTheDevicesCorrection) {
  const struct {
    Bytes command;
    bool hasBlock;
    int reload;
    double rate;
    int range;
  } cases[] = {
      {{0x00, 0xE8, 0xDF, 5}, true, 59615, 1000.0, 5},
      {{0x00, 0xD1, 0x6F, 5}, true, 53615, 500.0, 5},
      {{0x00, 0xBF, 0x34, 10}, true, 48948, 6e6 / 16667, 10},  // 360 Hz, truncated by the library
      {{0x00, 0xE8, 0x9C, 5}, false, 59548, 1000.0, 5},
      {{0x00, 0xD1, 0x2C, 5}, false, 53548, 500.0, 5},
      {{0x00, 0xBE, 0xF1, 5}, false, 48881, 6e6 / 16667, 5},
      // The block's command on a device without one: 5933 ticks.
      {{0x00, 0xE8, 0xDF, 5}, false, 59615, 6e6 / 5933, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reload) + (c.hasBlock ? " with block" : " without block"));
    const devsim::StartCommand start = devsim::DecodeStartCommand(c.command, c.hasBlock);
    EXPECT_EQ(start.reload, c.reload);
    EXPECT_DOUBLE_EQ(start.rate, c.rate);
    EXPECT_EQ(start.range, c.range);
  }
  // 360 Hz would need 16666.67 ticks; the whole number 16667 gives 359.993 Hz, hence the tolerance
  // of 0.01.
  EXPECT_NEAR(devsim::DecodeStartCommand({0x00, 0xBF, 0x34, 5}, true).rate, 360.0, 0.01);
}

// ---- the player, on made-up times ----

class PlayerTest : public ::testing::Test {
 protected:
  // The callback records index and frame in the fixture, so played collects from every player a
  // test makes. The player must not outlive the fixture.
  DevicePlayer MakePlayer(PlayerSettings settings) {
    return DevicePlayer(settings, [this](uint64_t index, const Frame& frame) {
      played.emplace_back(index, frame);
    });
  }
  static Clock::time_point At(int ms) { return t0 + milliseconds(ms); }
  static Bytes Packet(int n) {
    // Block numbers run on from packet to packet and wrap at 256: packet 5 starts at 250 and ends
    // at 43.
    return EncodeDataPacket(PacketFrames(n, 12), 12, static_cast<uint8_t>(50 * n));
  }

  static inline const Clock::time_point t0 = Clock::now();
  // The rate is 1000 Hz only for a player with the block, and then one tick is one millisecond and
  // a 12-bit packet of 250 slots lasts 250 ms, which the times in these tests rely on.
  static inline const Bytes k1000Hz = {0x00, 0xE8, 0xDF, 0x05};
  static inline const Bytes kRequest = {'N', 0x00};
  std::vector<std::pair<uint64_t, Frame>> played;
};

TEST_F(PlayerTest, KeepsOneRequestOutstandingAndCountsTicksWithAnEmptyFifo) {
  DevicePlayer player = MakePlayer({});  // 12 bits, block, speed 1, two packets
  // The player appends to out and never clears it here, so requests holds everything sent since
  // the start.
  DeviceOutput out;
  player.OnStart(k1000Hz, At(0), out);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_FALSE(player.Deadline().has_value()) << "the clock waits for the first packet";
  // Half a second without data costs nothing, because ticks are counted only once the first packet
  // has started the clock.
  player.Advance(At(500), out);
  EXPECT_EQ(player.Counts().underruns, 0u);

  player.OnPacket(Packet(0), At(500), out);  // unrequested by design
  EXPECT_EQ(out.requests, kRequest);
  player.Advance(At(600), out);
  EXPECT_EQ(player.Counts().samplesPlayed, 100u);  // ticks at 501 ... 600 ms
  player.OnPacket(Packet(1), At(600), out);        // answers: the FIFO is full, no request
  EXPECT_EQ(out.requests, kRequest);

  // The FIFO holds two packets. A request goes out when there is room and none is outstanding, so
  // the second one leaves at 750 ms, when packet 0 has been played.
  player.Advance(At(750), out);  // packet 0 played out: room for one
  EXPECT_EQ(player.Counts().samplesPlayed, 250u);
  EXPECT_EQ(out.requests, Concat({kRequest, kRequest}));
  player.Advance(At(1249), out);  // packet 1 played out too; the request is still outstanding
  EXPECT_EQ(player.Counts().samplesPlayed, 500u);
  // 749 ticks have passed since 500 ms; 500 of them found a slot, which leaves 249 empty.
  EXPECT_EQ(player.Counts().underruns, 249u);
  EXPECT_EQ(player.Counts().requestsSent, 2u);

  // OnPacket brings the clock up to date before it stores the packet, so the tick at 1250 ms still
  // counts as empty. The packet answers the request of 750 ms and leaves room for the third one.
  player.OnPacket(Packet(2), At(1250), out);  // the tick at 1250 ms found nothing first
  EXPECT_EQ(player.Counts().underruns, 250u);
  EXPECT_EQ(player.Counts().requestsSent, 3u);
  player.OnPacket(Packet(3), At(1251), out);  // answers the third request
  player.OnPacket(Packet(4), At(1252), out);  // nothing asked for it
  EXPECT_EQ(player.Counts().unrequested, 1u);
  EXPECT_EQ(player.FifoDepth(), 3u) << "an unrequested packet is still played";

  // Ticks 1251 to 1300 play 50 slots of packet 2, giving 550 in all. The stop drops the rest of
  // the FIFO and halts the clock.
  player.OnStop(At(1300), out, true);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.FifoDepth(), 0u);
  EXPECT_FALSE(player.Deadline().has_value());
  player.Advance(At(5000), out);
  player.OnPacket(Packet(5), At(5000), out);  // after the stop: counted, not played
  EXPECT_EQ(player.Counts().samplesPlayed, 550u);
  EXPECT_EQ(player.Counts().underruns, 250u);
  EXPECT_EQ(player.Counts().requestsSent, 3u);
  EXPECT_EQ(player.Counts().packets, 6u);
  // Packet 4 and the one after the stop. The first packet of an output is not counted, although
  // nothing asked for it.
  EXPECT_EQ(player.Counts().unrequested, 2u);
  EXPECT_EQ(player.Counts().malformed, 0u) << "the numbers run on across packets, 255 to 0";

  ASSERT_EQ(played.size(), 550u);
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i].first, i);
    // Packets hold 250 slots, so slot 549 is slot 49 of packet 2. This shows that no slot was
    // skipped or played twice across the empty stretch.
    ASSERT_EQ(played[i].second, PacketFrames(static_cast<int>(i / 250), 12)[i % 250]) << i;
  }
  const devsim::LatencyMs latency = player.Latency();
  EXPECT_DOUBLE_EQ(latency.p50, 100.0);  // requests answered after 100, 500 and 1 ms
  EXPECT_DOUBLE_EQ(latency.p99, 500.0);
  EXPECT_DOUBLE_EQ(latency.max, 500.0);
}

TEST_F(PlayerTest, RepeatsAnUnansweredRequestOnlyWhileTheFifoIsEmpty) {
  const struct {
    int repeatMs;
    // With a repeat time of 300 ms, 310 ms is late enough but the FIFO still has data. At 500 ms
    // it is empty and the request is repeated; the next repeat is due 300 ms after that, at 800
    // and not at 799. A repeat time of 0 turns repeating off.
    uint64_t sentBy[4];  // requests sent by 310, 500, 799 and 800 ms
  } cases[] = {{300, {2, 3, 3, 4}}, {0, {2, 2, 2, 2}}};
  const int times[] = {310, 500, 799, 800};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeatMs);
    PlayerSettings settings;
    // With room for three packets, the second one still leaves space, so a request is outstanding
    // from 10 ms on.
    settings.bufferPackets = 3;
    settings.requestRepeatMs = c.repeatMs;
    DevicePlayer player = MakePlayer(settings);
    DeviceOutput out;
    player.OnStart(k1000Hz, At(0), out);
    player.OnPacket(Packet(0), At(0), out);
    player.OnPacket(Packet(1), At(10), out);  // answers; the request it causes goes unanswered
    // Asked at 10 ms; the FIFO runs empty only at 500 ms, so the first repeat comes then.
    for (size_t i = 0; i < 4; ++i) {
      player.Advance(At(times[i]), out);
      EXPECT_EQ(player.Counts().requestsSent, c.sentBy[i]) << "at " << times[i] << " ms";
    }
    // One packet settles the request and its repeats together, so none counts as unrequested. The
    // latency runs from the first sending: 900 - 10 = 890 ms.
    player.OnPacket(Packet(2), At(900), out);  // answers the request, however often it was sent
    EXPECT_EQ(player.Counts().unrequested, 0u);
    EXPECT_EQ(player.Counts().requestsSent, c.sentBy[3] + 1) << "room for one more";
    EXPECT_DOUBLE_EQ(player.Latency().max, 890.0) << "counted from the first time it was sent";
    player.OnStop(At(1000), out, true);
    player.Advance(At(5000), out);
    EXPECT_EQ(player.Counts().requestsSent, c.sentBy[3] + 1) << "nothing repeated after a stop";
    Bytes requests;
    for (uint64_t i = 0; i < c.sentBy[3] + 1; ++i) requests.insert(requests.end(), {'N', 0x00});
    EXPECT_EQ(out.requests, requests);
  }
}

// The number of slots is the decoded rate times the speed times the elapsed time, counting whole
// ticks only: 359.993 Hz for one second gives 359, and 500 Hz at speed 10 for 40 ms gives 200.
TEST_F(PlayerTest, ClockRunsAtTheDecodedRateTimesTheSpeedAndCatchesUp) {
  const struct {
    Bytes command;
    bool hasBlock;
    double speed;
    int elapsedMs;
    uint64_t played;
  } cases[] = {
      {k1000Hz, true, 1, 100, 100},
      {{0x00, 0xD1, 0x6F, 5}, true, 10, 40, 200},  // 500 Hz, ten times as fast
      {{0x00, 0xBF, 0x34, 5}, true, 1, 1000, 359},  // 359.993 Hz
      {{0x00, 0xE8, 0x9C, 5}, false, 1, 100, 100},
      {k1000Hz, false, 1, 100, 101},  // 1011.3 Hz: the block's command on a device without one
      {{0x00, 0xD1, 0x6F, 5}, true, 0.5, 400, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.command[1] * 256 + c.command[2]) + " at speed " +
                 std::to_string(c.speed));
    PlayerSettings settings;
    settings.hasBlock = c.hasBlock;
    settings.speed = c.speed;
    DevicePlayer player = MakePlayer(settings);
    DeviceOutput out;
    player.OnStart(c.command, At(0), out);
    player.OnPacket(Packet(0), At(0), out);
    // Two packets hold 500 slots, more than any case plays, so an underrun here would mean a wrong
    // clock.
    player.OnPacket(Packet(1), At(0), out);
    player.Advance(At(c.elapsedMs), out);  // all of it in one late wake-up
    EXPECT_EQ(player.Counts().samplesPlayed, c.played);
    EXPECT_EQ(player.Counts().underruns, 0u);
  }
}

TEST_F(PlayerTest, SendsDelayAndStatusReportsOnTheirPeriodsWhilePlaying) {
  PlayerSettings settings;
  settings.bufferPackets = 3;
  settings.delayReportMs = 100;
  settings.statusReportMs = 250;
  DevicePlayer player = MakePlayer(settings);
  DeviceOutput out;
  player.Advance(At(1000), out);
  EXPECT_TRUE(out.reports.empty()) << "no reports before a start";

  player.OnStart(k1000Hz, At(0), out);
  player.Advance(At(99), out);
  EXPECT_TRUE(out.reports.empty());
  player.Advance(At(100), out);
  // The last byte matches the packets in the FIFO: 0 before any data, 1 once a packet is there.
  // These reports start with the start command, not with the first packet.
  EXPECT_EQ(out.reports, (Bytes{'X', 0, 0}));
  out.reports.clear();
  player.OnPacket(Packet(0), At(150), out);
  player.Advance(At(200), out);
  EXPECT_EQ(out.reports, (Bytes{'X', 0, 1}));
  out.reports.clear();
  // Only the status report is due at 250 ms; the next 'X' would come at 300.
  player.Advance(At(250), out);
  // FIFO 1 of 3, 100 samples, no underruns or malformed packets, next block 50, clock running
  // and a request outstanding.
  EXPECT_EQ(out.reports, (Bytes{'S', 1, 3, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 50, 3}));
  out.reports.clear();
  player.Advance(At(1000), out);  // periods missed are not made up: one of each
  // The counters are sent high byte first. The packet ran out at 400 ms, so 600 ticks were empty
  // by 1000 ms: 2, 0x58 is 2 * 256 + 88 = 600.
  EXPECT_EQ(out.reports, (Bytes{'X', 0, 0, 'S', 0, 3, 0, 0, 0, 250, 0, 0, 2, 0x58, 0, 0, 50, 3}));
  out.reports.clear();
  player.OnStop(At(1000), out, true);
  player.Advance(At(2000), out);
  EXPECT_TRUE(out.reports.empty());
  // The stop moves these ticks from underruns to afterEnd, although an earlier status report had
  // already counted them as underruns.
  EXPECT_EQ(player.Counts().afterEnd, 600u) << "empty since 400 ms, ended by the stop";

  // A report counts slots and empty ticks of its own start only: 250 slots, none empty yet.
  player.OnStart(k1000Hz, At(2000), out);
  // Packet 0 again, numbered from 0: the start resets the expected block number too, or the report
  // would show a malformed packet.
  player.OnPacket(Packet(0), At(2000), out);
  player.Advance(At(2250), out);
  EXPECT_EQ(out.reports, (Bytes{'X', 0, 0, 'S', 0, 3, 0, 0, 0, 250, 0, 0, 0, 0, 0, 0, 50, 3}));
}

// Ticks with an empty FIFO after the last packet are the output's end when the host's stop or
// close answers the device's request before it had to ask again; ticks that more data followed,
// a request the host let the device repeat, a device that stopped asking and a link that went are
// underruns.
TEST_F(PlayerTest, TicksAfterTheFinalPacketOfAnEndedOutputAreNotUnderruns) {
  const struct {
    const char* name;
    int repeatMs;
    int stopRequestsAfter;
    bool ended;
    // These two share the 200 empty ticks after the last packet; the 100 empty ticks before packet
    // 2 are added in the check below.
    uint64_t underruns, afterEnd;
  } cases[] = {
      {"stop, device asks once", 0, -1, true, 0, 200},
      {"stop before the repeat", 2000, -1, true, 0, 200},
      {"stop after a repeat", 100, -1, true, 200, 0},
      {"stop, device no longer asking", 0, 2, true, 200, 0},
      {"link gone", 0, -1, false, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerSettings settings;
    settings.requestRepeatMs = c.repeatMs;
    settings.stopRequestsAfterPackets = c.stopRequestsAfter;
    DevicePlayer player = MakePlayer(settings);
    DeviceOutput out;
    player.OnStart(k1000Hz, At(0), out);
    player.OnPacket(Packet(0), At(0), out);
    player.OnPacket(Packet(1), At(0), out);
    player.Advance(At(600), out);  // ran out at 500 ms; 100 empty ticks so far
    // Data that arrives after a gap proves the output had not ended, so the 100 ticks from 501 to
    // 600 ms are underruns for good, however the output ends later.
    player.OnPacket(Packet(2), At(600), out);  // the request answered late: those stay underruns
    player.OnStop(At(1050), out, c.ended);     // packet 2 ran out at 850 ms: 200 more
    EXPECT_EQ(player.Counts().underruns, 100 + c.underruns);
    EXPECT_EQ(player.Counts().afterEnd, c.afterEnd);
    // Three packets of 250 slots, all played in every case: only the sorting of the empty ticks
    // differs.
    EXPECT_EQ(player.Counts().samplesPlayed, 750u);
  }
}

}  // namespace
