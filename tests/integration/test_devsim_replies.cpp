// The virtual simulator's answers over a real pseudo-terminal: identification, the
// hardware-information block, model query, link id and static DAC handling, message counts and
// the summary, unplug and replug as the library sees them, and replies to a host that went away,
// late and cut replies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DataPackets.h"
#include "DevsimClient.h"
#include "VirtualSimulator.h"

namespace {

using namespace devsim_client;
using devsim::MessageKind;
using devsim::VirtualSimulator;

// Each case runs its own simulator on its own port number, so no case can meet a node left by the
// one before. The first three expect exactly the configured bytes, even when they are wrong or too
// short. The last expects silence although the command was read.
TEST_F(DevsimTest, AnswersIdentificationAsConfigured) {
  const struct {
    const char* name;
    bool silent;
    Bytes ident;  // empty: the default
    Bytes want;
  } cases[] = {
      {"default", false, {}, kIdentReply},
      {"wrong ident", false, {'R', 'H', '2', '1', 0}, {'R', 'H', '2', '1', 0}},
      {"short ident", false, {'R', 'H', '2', '0'}, {'R', 'H', '2', '0'}},
      {"silent", true, {}, {}},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = MakeOptions(port++);
    options.silent = c.silent;
    // An empty ident leaves the option as MakeOptions set it. It does not ask for an empty reply;
    // that is what silent is for.
    if (!c.ident.empty()) options.ident = c.ident;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.IsOpen());
    ASSERT_TRUE(device.Write({0xAA}));
    // Counting the command first separates a device that never read it from one that read it and
    // kept quiet, which the silent case depends on.
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Identify, 1, kPatience));
    // Wait past the library's read timeout so that a late or surplus byte shows up too.
    EXPECT_EQ(device.Read(16, milliseconds(c.want.empty() ? 1100 : 300)), c.want);
  }
}

const std::string kLatencyKey = "\"latency_ms\":{";

// The summary with the latency figures, which depend on timing, replaced by "...".
std::string WithoutLatency(std::string summary) {
  // The key ends with the opening brace, so the figures run from just behind it up to the next
  // closing brace, which stays. For example, "latency_ms":{"p50":1,"p99":1,"max":1} becomes
  // "latency_ms":{...}. A summary without the key comes back unchanged.
  const size_t from = summary.find(kLatencyKey);
  if (from == std::string::npos) return summary;
  const size_t figures = from + kLatencyKey.size();
  return summary.replace(figures, summary.find('}', figures) - figures, "...");
}

// Sends one of every command, two packets and some stray bytes, then compares the counters, the
// live summary, the replies in order and the file written by Stop. The pauses between writes
// matter, because some messages can only be told apart by what follows them.
TEST_F(DevsimTest, CountsEveryMessageAndReportsThemInTheSummary) {
  Options options = MakeOptions(3);
  options.summaryPath = dir + "/summary.json";
  options.speed = 0.0001;  // a tick every 10 s: nothing is played before the stop
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.IsOpen());

  Bytes staticDac(64, 0);
  staticDac[0] = 0x09;
  staticDac[1] = 0x01;
  staticDac[4] = 0xFF;
  // A block write is 64 bytes and shares its first three bytes, 12 55 AA, with the five-byte read
  // command. Here FF in the fourth byte marks the difference.
  Bytes blockWrite(64, 0x20);
  blockWrite[0] = 0x12;
  blockWrite[1] = 0x55;
  blockWrite[2] = 0xAA;
  blockWrite[3] = 0xFF;
  Bytes packet(3200, 0);
  // 3200 bytes make 50 blocks of 64, each starting with 0x01. That is enough for bad_header to
  // stay 0, while the zeros elsewhere fail both the sequence and the marker check. Each packet
  // therefore adds one to malformed_packets but one to each of two detail counters: 2 against 2 +
  // 2.
  for (size_t b = 0; b < 50; ++b) packet[64 * b] = 0x01;

  // Three kinds of input in one write: the model query 55, the three-byte link id command 44 01
  // 2A, and two stray bytes. The device has to find the boundaries itself.
  ASSERT_TRUE(device.Write({0x55, 0x44, 0x01, 0x2A, 0x7E, 0x7F}));
  ASSERT_TRUE(device.Write(staticDac));
  ASSERT_TRUE(device.Write({0x12, 0x55, 0xAA, 0x00, 0x00}));  // a read: nothing follows at once
  // The five bytes of a read could also begin a 64-byte write, and only a pause settles it.
  // Without this wait the block write below could be taken as the continuation of the read.
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::BlockRead, 1, kPatience));
  ASSERT_TRUE(device.Write(blockWrite));
  // The second and third bytes are the reload value, high byte first: 0xE8DF is 59615, and the
  // last byte is the range, 5. Both appear under start_commands in the summary.
  ASSERT_TRUE(device.Write({0x00, 0xE8, 0xDF, 0x05}));
  ASSERT_TRUE(device.Write(packet));
  ASSERT_TRUE(device.Write(packet));
  // 0x44 opens a link id command and needs 0x01 next. The 0xAA sent below breaks it off, so 0x44
  // is given up as unclassified and 0xAA must still be recognised as an identification.
  ASSERT_TRUE(device.Write({'S', 'C', 0x44}));  // the last byte stays pending
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, kPatience));
  ASSERT_TRUE(device.Write({0xAA}));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Identify, 1, kPatience));

  // 7E and 7F start nothing; the 0x44 got a bad follow-up byte, so it is unclassified alone.
  EXPECT_EQ(simulator.Count(MessageKind::DataPacket), 2u);
  EXPECT_EQ(simulator.Count(MessageKind::Unclassified), 3u);
  EXPECT_EQ(simulator.UnclassifiedBytes(), 3u);
  const std::string summary =
      "{\"messages\":{\"identify\":1,\"model_query\":1,\"block_read\":1,\"block_write\":1,"
      "\"link_id\":1,\"static_dac\":1,\"start\":1,\"data_packet\":2,\"stop\":1,\"close\":1},"
      "\"unclassified_bytes\":3,\"pending_bytes\":0,\"unplugs\":0,\"replugs\":0,"
      "\"block_writes_stored\":1,"
      "\"static_dac_codes\":[[2048,2048,2048,2048,2048,2048,2048,2048]],"
      "\"start_commands\":[{\"reload\":59615,\"rate\":1000,\"range\":5}],"
      "\"packets\":2,\"samples_played\":0,\"underruns\":0,\"after_end\":0,\"data_requests_sent\":1,"
      "\"unrequested_packets\":0,\"malformed_packets\":2,"
      "\"malformed_detail\":{\"bad_header\":0,\"bad_sequence\":2,\"missing_marker\":2},"
      "\"latency_ms\":{...},\"runs\":[{\"rate\":1000,\"played\":0,\"underruns\":0}]}";
  // pending_bytes is published once the device thread has dealt with the whole read.
  EXPECT_TRUE(WaitFor([&] { return WithoutLatency(simulator.SummaryJson()) == summary; }))
      << simulator.SummaryJson();
  // The second packet answered the request the first one caused: three figures, in order.
  const std::string json = simulator.SummaryJson();
  const size_t latency = json.find(kLatencyKey);
  ASSERT_NE(latency, std::string::npos) << json;
  double p50 = -1, p99 = -1, max = -1;
  ASSERT_EQ(std::sscanf(json.c_str() + latency,
                        "\"latency_ms\":{\"p50\":%lf,\"p99\":%lf,\"max\":%lf}}", &p50, &p99,
                        &max),
            3)
      << json;
  EXPECT_GE(p50, 0);
  // With a single measurement, every percentile and the maximum are that same value.
  EXPECT_EQ(p50, p99) << "one latency only";
  EXPECT_EQ(p99, max);
  // Every reply in order, the data request the first packet caused among them.
  const Bytes replies = Concat({Bytes(kDefaultModelInfo.begin(), kDefaultModelInfo.end()),
                                {'D', 0x01, 0x2A}, DefaultBlock(20), blockWrite, {'N', 0x00},
                                kIdentReply});
  // Asking for one byte more than expected makes a surplus reply fail the comparison.
  EXPECT_EQ(device.Read(replies.size() + 1, kNoReply), replies);

  // Stop removes the node and writes the summary file. Apart from the latency figures, the file
  // must equal the live summary plus a final newline.
  simulator.Stop();
  EXPECT_FALSE(Exists(simulator.NodePath()));
  EXPECT_EQ(WithoutLatency(ReadFile(options.summaryPath)), summary + "\n");
}

// Two bytes of a four-byte start command are left unfinished. They must end up as unclassified 2
// and pending 0, neither lost nor counted in both places.
TEST_F(DevsimTest, StopReportsAPartialMessageAsUnclassified) {
  Options options = MakeOptions();
  options.summaryPath = dir + "/summary.json";
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  {
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.Write({0x00, 0xE8}));
    // Closing the port before the device has read the bytes could lose them, so the test waits
    // until the summary shows both as pending.
    EXPECT_TRUE(WaitFor([&] {
      return simulator.SummaryJson().find("\"pending_bytes\":2") != std::string::npos;
    }));
  }
  simulator.Stop();
  EXPECT_EQ(simulator.UnclassifiedBytes(), 2u);
  EXPECT_NE(ReadFile(options.summaryPath).find("\"unclassified_bytes\":2,\"pending_bytes\":0"),
            std::string::npos);
}

// Each pass opens the node, gets an answer and closes it again at the end of the loop body. The
// final count of 3 shows that one simulator with one set of counters served all three hosts.
TEST_F(DevsimTest, KeepsAnsweringAcrossReopensOfTheNode) {
  VirtualSimulator simulator(MakeOptions());
  ASSERT_TRUE(simulator.Start());
  for (int open = 0; open < 3; ++open) {
    SCOPED_TRACE(open);
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.IsOpen());
    ASSERT_TRUE(device.Write({0xAA}));
    EXPECT_EQ(device.Read(5, milliseconds(1000)), kIdentReply);
  }
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 3u);
}

TEST_F(DevsimTest, UnplugHangsUpAndReplugAnswersUnderTheSameName) {
  VirtualSimulator simulator(MakeOptions(7));
  ASSERT_TRUE(simulator.Start());
  const std::string node = simulator.NodePath();
  EXPECT_EQ(node, dir + "/ttyACM7");
  EXPECT_TRUE(simulator.IsPlugged());
  Port before(node);
  ASSERT_TRUE(before.IsOpen());

  simulator.Unplug();
  EXPECT_FALSE(simulator.IsPlugged());
  EXPECT_FALSE(Exists(node));
  pollfd in{before.Fd(), POLLIN, 0};
  // POLLHUP is reported even though only POLLIN was asked for, so poll returns 1 on a hang-up as
  // well as on readable data.
  ASSERT_EQ(::poll(&in, 1, static_cast<int>(kPatience.count())), 1);
  uint8_t byte;
  const ssize_t n = ::read(before.Fd(), &byte, 1);
  // A hang-up can show as POLLHUP, as an end of file or as EIO, so any of them is accepted. The
  // check has to follow the read directly, as another system call could change errno.
  EXPECT_TRUE((in.revents & POLLHUP) || n == 0 || (n < 0 && errno == EIO));
  simulator.Unplug();  // already unplugged: not counted again

  simulator.Replug();
  EXPECT_TRUE(simulator.IsPlugged());
  ASSERT_TRUE(Exists(node));
  // The earlier descriptor belongs to the terminal that hung up. A host has to open the node again
  // to reach the replugged device.
  Port after(node);
  ASSERT_TRUE(after.IsOpen());
  ASSERT_TRUE(after.Write({0xAA}));
  EXPECT_EQ(after.Read(5, milliseconds(1000)), kIdentReply);
  EXPECT_NE(simulator.SummaryJson().find("\"unplugs\":1,\"replugs\":1"), std::string::npos);
}

TEST_F(DevsimTest, UnplugsAndReplugsOnSchedule) {
  Options options = MakeOptions();
  options.unplugAfterS = 0.2;
  options.replugAfterS = 0.2;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  // The node exists as soon as Start returns, so the test must first see it disappear. Waiting
  // only for it to exist would succeed at once and prove nothing.
  ASSERT_TRUE(WaitFor([&] { return !Exists(simulator.NodePath()); }));
  ASSERT_TRUE(WaitFor([&] { return Exists(simulator.NodePath()); }));
  EXPECT_TRUE(simulator.IsPlugged());
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.Write({0xAA}));
  EXPECT_EQ(device.Read(5, milliseconds(1000)), kIdentReply);
  EXPECT_NE(simulator.SummaryJson().find("\"unplugs\":1,\"replugs\":1"), std::string::npos);
}

// An empty block option means the default for the DAC width: block 20 for 12 bits, block 21 for
// 16. A given block is served byte for byte, and with noBlock the command is still counted but
// gets no reply.
TEST_F(DevsimTest, AnswersBlockReadWithTheBlockInForce) {
  Bytes given = DefaultBlock(21);
  given[0] = 0x13;  // a wrong header is served as it stands
  given[10] = 17;
  const struct {
    const char* name;
    int dacBits;
    Bytes block;
    bool noBlock;
    Bytes want;
    const char* serial;  // short serial text the library builds from the reply; "" = not checked
  } cases[] = {
      {"default, 12-bit", 12, {}, false, DefaultBlock(20), "TA1605123"},
      {"default, 16-bit", 16, {}, false, DefaultBlock(21), "TA1605123"},
      {"given block wins over the DAC width", 16, given, false, given, ""},
      {"older device without a block", 12, {}, true, {}, ""},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = MakeOptions(port++);
    options.dacBits = c.dacBits;
    options.block = c.block;
    options.noBlock = c.noBlock;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.Write(kBlockReadCommand));
    // 128 is twice the size of a block, so extra bytes behind a correct block would show up as
    // well.
    const Bytes got = device.Read(128, kNoReply);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 1u);
    if (!c.noBlock) {
      EXPECT_EQ(simulator.Block(), c.want);
    }
    // EXPECT_EQ above does not end the test, so the size check keeps a short reply from being
    // indexed out of range.
    if (*c.serial && got.size() == 64) {
      char serial[32];
      // The default block gives 'A' from byte 6, 16 from byte 10, 05 from byte 9 and 0 * 256 + 123
      // from bytes 11 and 12, which makes TA1605123.
      std::snprintf(serial, sizeof serial, "T%c%02d%02d%03d", got[6], got[10], got[9],
                    got[11] * 256 + got[12]);
      EXPECT_STREQ(serial, c.serial);
    }
  }
}

// modelInfoLength sends only the first bytes of the text, but the text itself must still have its
// full 19 characters. The custom one cut to 17 is "RHEO2.0  TR765432".
TEST_F(DevsimTest, AnswersModelQueryWithOrWithoutABlock) {
  const std::string custom = "RHEO2.0  TR7654321 ";
  const struct {
    const char* name;
    bool noBlock;
    std::string text;  // empty: the default
    int length;
    std::string want;
  } cases[] = {
      {"with a block", false, "", 19, kDefaultModelInfo},
      {"without a block", true, "", 19, kDefaultModelInfo},
      {"cut to 18 bytes", true, "", 18, kDefaultModelInfo.substr(0, 18)},
      {"own text cut to 17 bytes", true, custom, 17, custom.substr(0, 17)},
      {"a single byte", true, custom, 1, "R"},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = MakeOptions(port++);
    options.noBlock = c.noBlock;
    if (!c.text.empty()) options.modelInfo = c.text;
    options.modelInfoLength = c.length;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.Write({0x55}));
    const Bytes got = device.Read(64, milliseconds(300));
    EXPECT_EQ(std::string(got.begin(), got.end()), c.want);
  }
}

TEST_F(DevsimTest, StoresAndEchoesBlockWritesAndServesThemOnRead) {
  Options options = MakeOptions();
  options.summaryPath = dir + "/summary.json";
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  // The second write has the read command's operation bytes 00 00, as a manufacturing-area
  // write after a read sends it.
  const Bytes writes[] = {BlockWrite(0xFF, 0x40), BlockWrite(0x00, 0x90)};
  uint64_t stored = 0;
  for (const Bytes& written : writes) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(device.Write(written));
    EXPECT_EQ(device.Read(128, milliseconds(300)), written);
    EXPECT_EQ(simulator.BlockWritesStored(), ++stored);
    EXPECT_EQ(simulator.Block(), written);
    // Reading the block back shows that the write was stored and not merely echoed. Waiting for
    // this reply also means the read is settled before the next pass sends a block that starts
    // with the same bytes.
    ASSERT_TRUE(device.Write(kBlockReadCommand));
    EXPECT_EQ(device.Read(128, milliseconds(300)), written);
  }
  EXPECT_EQ(simulator.Count(MessageKind::BlockWrite), 2u);
  EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 2u);
  simulator.Stop();
  EXPECT_NE(ReadFile(options.summaryPath).find("\"block_writes_stored\":2,"), std::string::npos);
}

// The write must still be recognised and counted as one message, so that its 64 bytes are not
// taken for other commands, but it is neither echoed nor stored.
TEST_F(DevsimTest, WithoutABlockIgnoresBlockWrites) {
  Options options = MakeOptions();
  options.noBlock = true;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  const Bytes before = simulator.Block();
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.Write(BlockWrite(0xFF, 0x40)));
  EXPECT_EQ(device.Read(128, kNoReply), Bytes{});
  EXPECT_EQ(simulator.Count(MessageKind::BlockWrite), 1u);
  EXPECT_EQ(simulator.BlockWritesStored(), 0u);
  EXPECT_EQ(simulator.Block(), before);
  EXPECT_NE(simulator.SummaryJson().find("\"block_writes_stored\":0,"), std::string::npos);
}

// The command carries 0x9C, which no case expects back, so a simulator that merely echoed the
// argument would fail. Since 0 is a valid link id, a negative number stands for the default.
TEST_F(DevsimTest, AnswersLinkId) {
  const struct {
    int linkId;  // < 0: the default
    Bytes want;
  } cases[] = {{-1, {'D', 0x01, 0x2A}}, {0xFF, {'D', 0x01, 0xFF}}, {0, {'D', 0x01, 0x00}}};
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linkId);
    Options options = MakeOptions(port++);
    if (c.linkId >= 0) options.linkId = c.linkId;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.Write({0x44, 0x01, 0x9C}));
    EXPECT_EQ(device.Read(16, milliseconds(300)), c.want);
  }
}

TEST_F(DevsimTest, DecodesStaticDacBlocksAndListsThemInTheSummary) {
  Options options = MakeOptions();
  options.summaryPath = dir + "/summary.json";
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.Write(StaticDacBlock(0x800)));
  ASSERT_TRUE(device.Write(StaticDacBlock(0xFFF)));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::StaticDac, 2, kPatience));
  EXPECT_EQ(device.Read(16, milliseconds(300)), Bytes{}) << "a static DAC block gets no reply";

  using Codes = std::array<int, 8>;
  const std::vector<Codes> want = {Codes{0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800},
                                   Codes{0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF}};
  EXPECT_EQ(simulator.StaticDacCodes(), want);
  // Both blocks use one code for all eight outputs, so allEqual must hold, and restZero must hold
  // for the bytes that carry no code.
  for (const devsim::StaticDacBlock& block : simulator.StaticDacBlocks()) {
    EXPECT_TRUE(block.allEqual);
    EXPECT_TRUE(block.restZero);
  }
  simulator.Stop();
  EXPECT_NE(ReadFile(options.summaryPath)
                .find("\"static_dac_codes\":[[2048,2048,2048,2048,2048,2048,2048,2048],"
                      "[4095,4095,4095,4095,4095,4095,4095,4095]],\"start_commands\":[],"),
            std::string::npos)
      << ReadFile(options.summaryPath);
}

// Each case spoils one field of otherwise valid options, so a refusal can only come from that
// field. Several values sit just past a limit: lengths 0 and 20 around the valid 1 to 19, and link
// id 256 after 255. A refused Start must give an error text and leave no node behind.
TEST_F(DevsimTest, StartRejectsOptionsNoDeviceHas) {
  const struct {
    const char* name;
    std::function<void(Options&)> spoil;
  } cases[] = {
      {"block of 63 bytes", [](Options& o) { o.block = Bytes(63, 0x12); }},
      {"model information of 18 characters", [](Options& o) { o.modelInfo = "RHEO2.0  TR1605123"; }},
      {"model information length 0", [](Options& o) { o.modelInfoLength = 0; }},
      {"model information length 20", [](Options& o) { o.modelInfoLength = 20; }},
      {"link id 256", [](Options& o) { o.linkId = 256; }},
      {"14-bit DAC", [](Options& o) { o.dacBits = 14; }},
      {"clock speed 0", [](Options& o) { o.speed = 0; }},
      {"FIFO of no packets", [](Options& o) { o.bufferPackets = 0; }},
      {"negative report period", [](Options& o) { o.statusReportMs = -1; }},
      {"negative request repeat", [](Options& o) { o.requestRepeatMs = -1; }},
      {"negative reply delay", [](Options& o) { o.replyDelayMs = -1; }},
      {"negative request delay", [](Options& o) { o.requestDelayMs = -1; }},
      {"negative chunk size", [](Options& o) { o.replyChunkBytes = -1; }},
      {"capture in a missing directory", [&](Options& o) { o.capturePath = dir + "/no/c.csv"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = MakeOptions();
    c.spoil(options);
    VirtualSimulator simulator(options);
    std::string error;
    EXPECT_FALSE(simulator.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Exists(simulator.NodePath()));
  }
}

TEST_F(DevsimTest, StartFailsWhenTheNodeAlreadyExists) {
  const std::string node = dir + "/ttyACM0";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Start runs.
  std::ofstream(node) << "someone else's";
  VirtualSimulator simulator(MakeOptions());
  std::string error;
  EXPECT_FALSE(simulator.Start(&error));
  EXPECT_NE(error.find(node), std::string::npos) << error;
  EXPECT_EQ(ReadFile(node), "someone else's");
  // Stop after a failed Start must not remove a node that this simulator did not create.
  simulator.Stop();
  EXPECT_TRUE(Exists(node));
}


// ---- a host that goes away, late and cut replies ----

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
  // The size check comes first because stepping back further than the length of bytes would leave
  // the buffer.
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

TEST_F(DevsimTest, KeepsPlayingAndAskingAfterItsHostHasGoneUntilIdentified) {
  Options options = MakeOptions();
  options.speed = 10;  // a packet lasts 25 ms
  options.requestRepeatMs = 50;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  {
    Port host(simulator.NodePath());
    ReplyReader replies(host);
    ASSERT_TRUE(host.Write(kStart1000Hz));
    ASSERT_TRUE(host.Write(Packet(0)));
    ASSERT_EQ(replies.Next(kPatience), kRequest);
    // Two packets of 250 samples are all the device ever gets, which is why SamplesPlayed stays at
    // 500 until the end. Ticks with an empty FIFO count as underruns instead.
    ASSERT_TRUE(host.Write(Packet(1)));
  }  // the host is killed: its end closes without a word
  // The device plays what it has, runs dry and keeps asking, though nobody reads.
  ASSERT_TRUE(WaitFor([&] { return simulator.DataRequestsSent() >= 5; }));
  EXPECT_TRUE(simulator.IsPlaying());
  EXPECT_EQ(simulator.SamplesPlayed(), 500u);

  // More than the pseudo-terminal holds: the device must neither stall nor forget its state.
  simulator.Inject(Bytes(64 * 1024, 'Z'));
  // Both baselines are taken after the flood, so the growth checked below happened while the
  // output was already blocked.
  const uint64_t underruns = simulator.Underruns();
  const uint64_t asked = simulator.DataRequestsSent();
  Port host(simulator.NodePath());  // the next host, which has not read anything yet
  ASSERT_TRUE(host.Write({0x44, 0x01, 0x00}));
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::LinkId, 1, kPatience)) << "stopped reading";
  EXPECT_TRUE(WaitFor([&] {
    return simulator.Underruns() > underruns + 100 && simulator.DataRequestsSent() > asked + 2;
  })) << "stopped playing or asking";
  EXPECT_TRUE(simulator.IsPlaying());

  // Asked who it is, the device stops playing and answers, after whatever was still waiting to
  // leave; nothing follows the answer.
  ASSERT_TRUE(host.Write({0xAA}));
  // How many bytes were still waiting is not fixed, so the read takes all it can get and only the
  // tail is compared.
  const Bytes received = host.Read(1 << 20, milliseconds(500));
  EXPECT_TRUE(EndsWith(received, kIdentReply)) << received.size() << " bytes received";
  EXPECT_FALSE(simulator.IsPlaying());
  EXPECT_EQ(simulator.Count(MessageKind::Identify), 1u);
  EXPECT_EQ(simulator.SamplesPlayed(), 500u);
}

TEST_F(DevsimTest, DelaysEveryReplyAndKeepsReadingMeanwhile) {
  constexpr milliseconds kDelay{700};
  Options options = MakeOptions();
  options.replyDelayMs = static_cast<int>(kDelay.count());
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port host(simulator.NodePath());
  const Bytes written = BlockWrite(0xFF, 0x40);
  // Every command that has a reply, the block read last: it is known as one once 40 ms pass.
  const auto sent = SteadyClock::now();
  // The write comes before the read so that the read returns the new block. That is why written
  // appears twice in the expected replies: once as the echo, once as the answer to the read.
  ASSERT_TRUE(host.Write(Concat({{0xAA, 0x55, 0x44, 0x01, 0x00}, written, kBlockReadCommand})));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::BlockRead, 1, kPatience));
  pollfd in{host.Fd(), POLLIN, 0};
  // The read is recognised after about 40 ms, far less than the 700 ms delay, so nothing may have
  // arrived yet. A device that slept before each reply would fail here.
  EXPECT_EQ(::poll(&in, 1, 0), 0) << "a reply came before the device had read every command";

  // The first byte is read alone to time its arrival. The clock started before the write, so the
  // measured time cannot come out shorter than the real delay.
  const Bytes first = host.Read(1, kPatience);
  const auto firstArrived = SteadyClock::now();
  const Bytes rest = host.Read(1000, kNoReply);
  EXPECT_GE(firstArrived - sent, kDelay);
  EXPECT_EQ(Concat({first, rest}),
            Concat({kIdentReply, Bytes(kDefaultModelInfo.begin(), kDefaultModelInfo.end()),
                    {'D', 0x01, 0x2A}, written, written}));
}

TEST_F(DevsimTest, SendsEverythingInChunksOfTheGivenSize) {
  Options options = MakeOptions();
  options.replyChunkBytes = 1;
  options.speed = 10;
  options.delayReportMs = 5;
  options.statusReportMs = 5;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port host(simulator.NodePath());

  // The replies arrive whole and in order, but over many reads.
  ASSERT_TRUE(host.Write({0xAA, 0x55}));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::ModelQuery, 1, kPatience));
  ASSERT_TRUE(host.Write(kBlockReadCommand));
  const Bytes want = Concat({kIdentReply, Bytes(kDefaultModelInfo.begin(), kDefaultModelInfo.end()),
                             DefaultBlock(20)});
  Bytes got;
  int reads = 0;
  // Calls read directly in order to count how many it takes. A timeout or an error leaves the
  // loop, and the comparison below then shows what did arrive.
  while (got.size() < want.size()) {
    pollfd in{host.Fd(), POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(kPatience.count())) != 1) break;
    uint8_t buffer[256];
    const ssize_t n = ::read(host.Fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    ++reads;
  }
  EXPECT_EQ(got, want);
  // The buffer could hold all the replies at once, so more than one read shows the splitting. The
  // exact number is left open because the terminal may join chunks.
  EXPECT_GT(reads, 1);

  // Requests and reports cut into single bytes still make up whole replies, in order.
  ReplyReader replies(host);
  ASSERT_TRUE(host.Write(kStart1000Hz));
  ASSERT_TRUE(host.Write(Packet(0)));
  int requests = 0, delays = 0, statuses = 0;
  while (requests < 2 || delays < 2 || statuses < 2) {
    const Bytes reply = replies.Next(kPatience);
    // An empty reply means the wait ran out. Stopping here protects the indexing below and keeps
    // the loop from running forever.
    ASSERT_FALSE(reply.empty());
    if (reply == kRequest) {
      ++requests;
      // Only the first request is answered. A packet for each later one is not needed, and two
      // packets are enough to see two of every kind of reply.
      if (requests == 1) {
        ASSERT_TRUE(host.Write(Packet(1)));
      }
    } else if (reply[0] == 'X') {
      ++delays;
      EXPECT_EQ(reply[1], 0);
      EXPECT_LE(reply[2], 2);
    } else {
      // Anything that is neither a request nor an 'X' report must be a whole 15-byte 'S' report. A
      // lost or misplaced byte would break the size or the first letter.
      ASSERT_EQ(reply.size(), 15u);
      ASSERT_EQ(reply[0], 'S');
      ++statuses;
      EXPECT_EQ(reply[2], 2) << "FIFO size";
    }
  }
  ASSERT_TRUE(host.Write({'S'}));
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
}

}  // namespace
