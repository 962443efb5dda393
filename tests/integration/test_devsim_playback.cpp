// The virtual simulator playing over a real pseudo-terminal, with a client in the library's role:
// start commands, packets answered request by request, underruns, malformed packets, reports and
// the capture.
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

// Runs VirtualSimulator inside the test process and talks to it through its node, comparing what
// the client sees with what the simulator has counted. A test sets its Options, calls Start, opens
// a Port on NodePath and writes a start command ahead of any packet. A write returns before the
// simulator has acted on it, so the tests wait for a reply, a message count, a number of played
// samples or a condition before they check the counters that depend on it. FramesOfPackets joins
// the frames of packets 0 to count - 1 into the sequence that PlayedFrames and the capture should
// show.
std::vector<Frame> FramesOfPackets(int count, int bits = 12) {
  std::vector<Frame> all;
  for (int n = 0; n < count; ++n) {
    const std::vector<Frame> frames = PacketFrames(n, bits);
    all.insert(all.end(), frames.begin(), frames.end());
  }
  return all;
}

TEST_F(DevsimTest, PlaysPacketsAnsweredRequestByRequestAndCapturesThem) {
  Options options = MakeOptions();
  options.capturePath = dir + "/capture.csv";
  options.summaryPath = dir + "/summary.json";
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ReplyReader replies(device);
  EXPECT_FALSE(simulator.IsPlaying());

  // The library's part: the start command and the first packet at once, then one packet per
  // request. The device's FIFO of two has room for one more after the first packet, and asks
  // for it once, however long the answer takes.
  ASSERT_TRUE(device.Write(kStart1000Hz));
  ASSERT_TRUE(device.Write(Packet(0)));
  EXPECT_EQ(replies.Next(kPatience), kRequest);
  EXPECT_TRUE(simulator.IsPlaying());
  EXPECT_EQ(replies.Next(milliseconds(100)), Bytes{}) << "asked twice for one slot";
  ASSERT_TRUE(device.Write(Packet(1)));
  EXPECT_EQ(replies.Next(kPatience), kRequest);  // packet 0 played out
  ASSERT_TRUE(device.Write(Packet(2)));
  EXPECT_EQ(replies.Next(kPatience), kRequest);  // packet 1 played out, packet 2 still to play
  EXPECT_EQ(simulator.Underruns(), 0u);

  // This request stays unanswered: once packet 2 is played the clock finds the FIFO empty, and
  // the device does not ask again.
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(750, kPatience));
  EXPECT_TRUE(WaitFor([&] { return simulator.Underruns() > 0; }));
  EXPECT_EQ(replies.Next(milliseconds(100)), Bytes{});
  ASSERT_TRUE(device.Write({'S'}));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 1, kPatience));
  EXPECT_FALSE(simulator.IsPlaying());
  EXPECT_EQ(replies.Next(milliseconds(100)), Bytes{}) << "no requests after a stop";

  EXPECT_EQ(simulator.SamplesPlayed(), 750u);
  EXPECT_EQ(simulator.PlayedFrames(), FramesOfPackets(3));
  EXPECT_EQ(simulator.Packets(), 3u);
  EXPECT_EQ(simulator.DataRequestsSent(), 3u);
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  simulator.Stop();
  EXPECT_EQ(WithoutMarkTimes(ReadFile(options.capturePath)),
            CaptureLines(FramesOfPackets(3), "1000", simulator.Underruns()));
  const std::string summary = ReadFile(options.summaryPath);
  EXPECT_NE(summary.find("\"packets\":3,\"samples_played\":750,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"data_requests_sent\":3,\"unrequested_packets\":0,"
                         "\"malformed_packets\":0,"),
            std::string::npos)
      << summary;
}

// With 16 bits a packet holds fewer slots than the 250 of the 12-bit format, so two packets end at
// sample 300.
TEST_F(DevsimTest, A16BitDevicePlays150SlotsPerPacket) {
  Options options = MakeOptions();
  options.dacBits = 16;
  options.speed = 10;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ReplyReader replies(device);
  ASSERT_TRUE(device.Write(kStart1000Hz));
  ASSERT_TRUE(device.Write(Packet(0, 16)));
  ASSERT_EQ(replies.Next(kPatience), kRequest);
  ASSERT_TRUE(device.Write(Packet(1, 16)));
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(300, kPatience));
  // The underrun shows that nothing is left to play, so the count of 300 is exact and not just a
  // value passed on the way.
  EXPECT_TRUE(WaitFor([&] { return simulator.Underruns() > 0; }));
  EXPECT_EQ(simulator.SamplesPlayed(), 300u);
  EXPECT_EQ(simulator.PlayedFrames(), FramesOfPackets(2, 16));
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
}

TEST_F(DevsimTest, CountsMalformedPacketsAndStillPlaysThem) {
  Options options = MakeOptions();
  options.speed = 10;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ReplyReader replies(device);
  // Starts at 50, the number due after a packet that starts at 0. Its sequence is therefore right,
  // and the overwritten byte 322 is its only fault.
  Bytes noMarker = EncodeDataPacket(PacketFrames(2, 12), 12, 50);  // follows the restarted numbers
  noMarker[322] = 0x00;
  const Bytes packets[] = {
      Packet(0),
      EncodeDataPacket(PacketFrames(1, 12), 12, 0),  // numbers start again at 0
      noMarker,
  };
  ASSERT_TRUE(device.Write(kStart1000Hz));
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    if (n > 0) {
      // The first packet needs no request. Each later one waits for its own, so the FIFO has room
      // for it.
      ASSERT_EQ(replies.Next(kPatience), kRequest);
    }
    ASSERT_TRUE(device.Write(packets[n]));
    // The packet must have been counted before the malformed count is read.
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::DataPacket, n + 1, kPatience));
    // Packet 0 is good and the other two are each malformed once, so the count after packet n is
    // n: 0, 1, 2.
    EXPECT_EQ(simulator.MalformedPackets(), n);
  }
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(750, kPatience));
  EXPECT_EQ(simulator.PlayedFrames(), FramesOfPackets(3));
  // The restart at 0 where 50 was due is the bad sequence, and the zeroed byte is the missing
  // marker. Neither counts as a bad header.
  EXPECT_NE(simulator.SummaryJson().find(
                "\"malformed_packets\":2,"
                "\"malformed_detail\":{\"bad_header\":0,\"bad_sequence\":1,\"missing_marker\":1}"),
            std::string::npos)
      << simulator.SummaryJson();
}

TEST_F(DevsimTest, RecordsEveryStartCommandWithTheRateItSets) {
  // The second and third command bytes form the reload value, high byte first, and the fourth is
  // the range: 0xE8 0xDF gives 59615. The rate is 6e6 / (65615 - reload) with a block and 6e6 /
  // (65548 - reload) without one. So 59615 means 6e6 / 6000 = 1000 Hz in the first case, but 6e6 /
  // 5933, about 1011.293 Hz, in the second.
  const struct {
    const char* name;
    bool noBlock;
    std::vector<Bytes> commands;
    uint8_t end;  // 'S' or 'C': both stop playback
    std::vector<devsim::StartCommand> want;
    // The summary shows rates to three decimals at most and without trailing zeros, so 6e6 / 16667
    // appears as 359.993 and 1000.0 as 1000.
    const char* json;
  } cases[] = {
      {"with a block",
       false,
       {{0x00, 0xE8, 0xDF, 0x05}, {0x00, 0xD1, 0x6F, 0x05}, {0x00, 0xBF, 0x34, 0x0A}},
       'S',
       {{59615, 1000.0, 5}, {53615, 500.0, 5}, {48948, 6e6 / 16667, 10}},
       "\"start_commands\":[{\"reload\":59615,\"rate\":1000,\"range\":5},"
       "{\"reload\":53615,\"rate\":500,\"range\":5},"
       "{\"reload\":48948,\"rate\":359.993,\"range\":10}],"},
      {"without a block",
       true,
       {{0x00, 0xE8, 0x9C, 0x05}, {0x00, 0xD1, 0x2C, 0x05}, {0x00, 0xBE, 0xF1, 0x05},
        {0x00, 0xE8, 0xDF, 0x05}},
       'C',
       {{59548, 1000.0, 5}, {53548, 500.0, 5}, {48881, 6e6 / 16667, 5}, {59615, 6e6 / 5933, 5}},
       "\"start_commands\":[{\"reload\":59548,\"rate\":1000,\"range\":5},"
       "{\"reload\":53548,\"rate\":500,\"range\":5},"
       "{\"reload\":48881,\"rate\":359.993,\"range\":5},"
       "{\"reload\":59615,\"rate\":1011.293,\"range\":5}],"},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a port number of its own, and with it a node of its own.
    Options options = MakeOptions(port++);
    options.noBlock = c.noBlock;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    // The commands follow each other with no stop between them: a start during playback is
    // recorded like the first.
    for (const Bytes& command : c.commands) ASSERT_TRUE(device.Write(command));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Start, c.commands.size(), kPatience));
    EXPECT_TRUE(simulator.IsPlaying());
    ASSERT_TRUE(device.Write({c.end}));
    // Waits for the state rather than for a message count, as the ending byte differs between the
    // cases.
    EXPECT_TRUE(WaitFor([&] { return !simulator.IsPlaying(); }));

    const std::vector<devsim::StartCommand> got = simulator.StartCommands();
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].reload, c.want[i].reload);
      // The expected value comes from a division too, so the comparison allows for rounding in the
      // last places.
      EXPECT_DOUBLE_EQ(got[i].rate, c.want[i].rate);
      EXPECT_EQ(got[i].range, c.want[i].range);
    }
    EXPECT_NE(simulator.SummaryJson().find(c.json), std::string::npos) << simulator.SummaryJson();
    EXPECT_EQ(simulator.SamplesPlayed(), 0u) << "no packet, no clock";
    // The FIFO was empty all along, but underruns count only once a first packet has set the clock
    // going.
    EXPECT_EQ(simulator.Underruns(), 0u);
  }
}

TEST_F(DevsimTest, SendsDelayAndStatusReportsOnlyWhilePlaying) {
  Options options = MakeOptions();
  options.speed = 10;
  options.delayReportMs = 20;
  options.statusReportMs = 30;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ReplyReader replies(device);
  // The wait of 100 ms is longer than both report periods, so a report sent without a start would
  // show up.
  EXPECT_EQ(replies.Next(milliseconds(100)), Bytes{}) << "a report before any start";

  ASSERT_TRUE(device.Write(kStart1000Hz));
  ASSERT_TRUE(device.Write(Packet(0)));
  int requests = 0, delays = 0, statuses = 0;
  // Replies of the three kinds arrive interleaved in no fixed order, so the loop sorts them by
  // first byte until it has three of each report.
  while (delays < 3 || statuses < 3) {
    const Bytes reply = replies.Next(kPatience);
    // An empty reply means a timeout. Failing here ends the loop and keeps reply[0] within bounds.
    ASSERT_FALSE(reply.empty());
    if (reply[0] == 'N') {
      ++requests;
    } else if (reply[0] == 'X') {
      ++delays;
      EXPECT_EQ(reply[1], 0);
      EXPECT_LE(reply[2], 2) << "the delay value is the FIFO depth in packets";
    } else {
      ASSERT_EQ(reply[0], 'S');
      ++statuses;
      EXPECT_LE(reply[1], 2);
      EXPECT_EQ(reply[2], 2) << "FIFO size";
    }
  }
  // The FIFO of two had one free slot behind packet 0. That request is not repeated, even though
  // reports go on while it waits.
  EXPECT_EQ(requests, 1) << "one request, never answered";
  ASSERT_TRUE(device.Write({'S'}));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 1, kPatience));
  // A silence of 50 ms, longer than either report period, marks the end of what was already
  // queued.
  while (!replies.Next(milliseconds(50)).empty()) {
  }  // reports already on their way
  EXPECT_EQ(replies.Next(milliseconds(200)), Bytes{}) << "a report after the stop";
}

}  // namespace
