// The virtual simulator over a real pseudo-terminal: identification, hardware-information block,
// model query, link id and static DAC handling, message counts and the summary, unplug and replug
// as the library sees them, playback with a client in the library's role (start commands, packets
// answered request by request, underruns, malformed packets, reports, the capture), and the
// rheo-devsim binary.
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
#include "VirtualSimulator.h"

// Plays the host's side of the serial link against a simulated device and checks the bytes that
// come back, the message counters and the files written. A typical test takes options with a
// private directory and a port number from MakeOptions, starts the simulator on a node there,
// sends command bytes through a Port, and collects answers with Port::Read or ReplyReader. The
// device works on its own thread, so tests wait for a message count or a condition before reading
// state that a command changes. Playback needs a start command and a first packet, then one packet
// per request. The last group repeats such exchanges with the separate program, which Spawn
// starts, ReadLine waits for and Finish reaps.
extern char** environ;

namespace {

using devsim::Frame;
using devsim::MessageKind;
using devsim::Options;
using devsim::VirtualSimulator;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Five bytes, the last a real zero. A reply compared with this must carry the zero too, which is
// why it is a byte list and not a text.
const Bytes kIdentReply = {'R', 'H', '2', '0', 0};
constexpr milliseconds kPatience{5000};  // generous: only ever waited out when something is broken
// How long a reply that must not come is waited for: well past the library's 300 ms pause.
constexpr milliseconds kNoReply{500};
// A 64-byte block write may begin with these same five bytes, so the device can tell a read only
// by nothing following at once. Tests that send more after a read first wait for its count or its
// reply.
const Bytes kBlockReadCommand = {0x12, 0x55, 0xAA, 0x00, 0x00};
// Nineteen characters, the trailing space included: 7 for the name and version, 2 spaces, 9 for
// the serial text and 1 space. A length limit of 18 therefore drops just that last space.
const std::string kDefaultModelInfo = "RHEO2.0  TR1605123 ";

// Takes two digits at a time, so "1255AA" gives 0x12, 0x55, 0xAA. A single digit left over at the
// end is ignored, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes Hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The block a simulator holds unless given one: only the model number differs with the DAC width.
Bytes DefaultBlock(uint8_t modelNumber) {
  // Fills offsets 0 to 7. The offsets matter to the serial number test, which reads the letter
  // from offset 6, the year part from 9, the group from 10 and the number from 11 and 12.
  Bytes block = Hex("1255AA000000" "4142");  // header, operation, two spare bytes, "AB"
  block.push_back(modelNumber);
  // These seven bytes land at offsets 9 to 15. The serial number is stored high byte first: 0x00,
  // 0x7B is 0 * 256 + 123, the 123 at the end of TA1605123.
  const Bytes rest = Hex("0510007B030102");  // 5, group 16, serial 0x007B, hardware 3 1 2
  block.insert(block.end(), rest.begin(), rest.end());
  // Zeros fill offsets 16 to 47, so that the 16 characters of the manufacturing text take the last
  // quarter and the block comes to exactly 64 bytes.
  block.resize(48, 0);
  const std::string mfg = "MFG-0123456789AB";
  block.insert(block.end(), mfg.begin(), mfg.end());
  return block;
}

// A 64-byte block write with the given content after the header.
Bytes BlockWrite(uint8_t operation, uint8_t fill) {
  // Byte 5 keeps the plain fill value, while bytes 6 to 63 count upwards from fill + 6. Since
  // neighbouring bytes differ, an echo that is shifted or has lost a byte cannot compare equal.
  Bytes block(64, fill);
  block[0] = 0x12;
  block[1] = 0x55;
  block[2] = 0xAA;
  block[3] = operation;
  block[4] = 0x00;
  // The cast keeps the low eight bits of the sum. With fill 0x40 the run goes from 0x46 at offset
  // 6 to 0x7F at offset 63.
  for (size_t i = 6; i < 64; ++i) block[i] = static_cast<uint8_t>(fill + i);
  return block;
}

// The static DAC block the library sends to put code on every output.
Bytes StaticDacBlock(int code) {
  Bytes block(64, 0);
  block[0] = 0x09;
  block[1] = 0x01;
  // Each of the twelve bytes from offset 4 holds one bit of the code for all eight outputs,
  // highest bit first. For 0x800 only byte 4 is 0xFF, since bit 11 alone is set; for 0xFFF bytes 4
  // to 15 all are. The expression works for codes of at most 12 bits.
  for (int i = 0; i < 12; ++i) block[4 + i] = (code >> (11 - i)) & 1 ? 0xFF : 0x00;
  return block;
}

// Joins the parts in the order given. The tests use it to state a whole reply stream at once, so
// that a missing, surplus or misplaced reply makes the comparison fail.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself and does not follow a link. A symbolic link whose target is
  // gone still counts as existing, so a node left behind after an unplug or a stop would be
  // noticed.
  return ::lstat(path.c_str(), &st) == 0;
}

// For state that no counter of the simulator can wait for. The condition is tested before the
// deadline, so it runs at least once, and then about every 5 ms for up to 5 s. It is called again
// and again and must therefore have no side effects.
bool WaitFor(const std::function<bool()>& condition) {
  const auto giveUp = SteadyClock::now() + kPatience;
  while (!condition()) {
    if (SteadyClock::now() >= giveUp) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error. A search for text in it then
  // fails, which is how a test notices a summary or capture that was never written.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A terminal opened on the node as the library opens it.
class Port {
 public:
  // Without O_NOCTTY, opening a terminal could make it the controlling terminal of the test
  // process. O_NONBLOCK makes reads and writes return at once, so the waiting is done by poll with
  // a limit. A failed open leaves -1, which IsOpen reports.
  explicit Port(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Port() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The object owns its descriptor. A copy would close the same number a second time, possibly
  // after the system had given it to another file.
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // At most 64 bytes go out per call, and done moves on by what was really accepted, so a
      // short write continues where it stopped. A 3200-byte packet takes at least 50 calls.
      const ssize_t n = ::write(m_fd, bytes.data() + done, std::min<size_t>(64, bytes.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        // EAGAIN means that the terminal's buffer is full. The loop waits up to 100 ms for room
        // and then tries again; any other error ends the write with false, perhaps after part of
        // the bytes has gone out.
        pollfd out{m_fd, POLLOUT, 0};
        ::poll(&out, 1, 100);
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads until want bytes have come or nothing more arrives within wait.
  Bytes Read(size_t want, milliseconds wait) {
    Bytes got;
    // The wait starts afresh after each arrival: it limits the silence between bytes, not the
    // whole call. Tests ask for more than they expect, such as 16 bytes for a reply of 5, so that
    // surplus bytes show; the call then lasts until the line has been quiet for the full wait.
    while (got.size() < want) {
      pollfd in{m_fd, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) break;
      uint8_t buffer[256];
      // Capped at what is still wanted, so bytes beyond want stay in the terminal for the next
      // Read.
      const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, want - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int m_fd;
};

// Gives each test a directory of its own, so node names such as ttyACM0 cannot clash with real
// devices or with tests running at the same time. Simulators and ports are locals of the test
// bodies, so they are destroyed before TearDown removes the directory.
class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The port number becomes the end of the node's name: port 7 gives ttyACM7 in the test's
  // directory. Tests that run a table of cases count it up, so every case has its own node.
  Options MakeOptions(int port = 0) const {
    Options options;
    options.dir = dir;
    options.port = port;
    return options;
  }

  std::string dir;
};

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
    if (!c.ident.empty()) options.ident = c.ident;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    ASSERT_TRUE(device.IsOpen());
    // 0xAA is the identification command. In the silent case the device still counts it below,
    // which shows that it was read and deliberately left without an answer.
    ASSERT_TRUE(device.Write({0xAA}));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Identify, 1, kPatience));
    // Wait past the library's read timeout so that a late or surplus byte shows up too.
    EXPECT_EQ(device.Read(16, milliseconds(c.want.empty() ? 1100 : 300)), c.want);
  }
}

const std::string kLatencyKey = "\"latency_ms\":{";

// The summary with the latency figures, which depend on timing, replaced by "...".
std::string WithoutLatency(std::string summary) {
  // A summary without latency figures comes back unchanged. Otherwise everything between the
  // opening brace and the next closing one is replaced, so the rest of the text can be compared
  // exactly.
  const size_t from = summary.find(kLatencyKey);
  if (from == std::string::npos) return summary;
  const size_t figures = from + kLatencyKey.size();
  return summary.replace(figures, summary.find('}', figures) - figures, "...");
}

TEST_F(DevsimTest, CountsEveryMessageAndReportsThemInTheSummary) {
  Options options = MakeOptions(3);
  options.summaryPath = dir + "/summary.json";
  // At 1000 samples per second a tick normally takes 1 ms; divided by 0.0001 that is 10 s. With
  // the clock practically standing still, the sample and underrun counts in the expected summary
  // are sure to be 0.
  options.speed = 0.0001;  // a tick every 10 s: nothing is played before the stop
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.IsOpen());

  Bytes staticDac(64, 0);
  staticDac[0] = 0x09;
  staticDac[1] = 0x01;
  staticDac[4] = 0xFF;
  Bytes blockWrite(64, 0x20);
  blockWrite[0] = 0x12;
  blockWrite[1] = 0x55;
  blockWrite[2] = 0xAA;
  blockWrite[3] = 0xFF;
  // A 12-bit packet is 50 blocks of 64 bytes. Here each block has its header byte and otherwise
  // zeros, so both packets lack the marker and the right sequence numbers. The summary counts 2
  // under each of those two faults but only 2 malformed packets, since a packet counts once
  // however many faults it has.
  Bytes packet(3200, 0);
  for (size_t b = 0; b < 50; ++b) packet[64 * b] = 0x01;

  // Four messages' worth of bytes in one write: 0x55 is the model query, 0x44 0x01 0x2A the link
  // id request, and the last two belong to nothing. The device has to find the boundaries itself.
  ASSERT_TRUE(device.Write({0x55, 0x44, 0x01, 0x2A, 0x7E, 0x7F}));
  ASSERT_TRUE(device.Write(staticDac));
  ASSERT_TRUE(device.Write({0x12, 0x55, 0xAA, 0x00, 0x00}));  // a read: nothing follows at once
  // The block write below starts with the same three bytes as this read. Sent before the read was
  // recognised, its first bytes could be taken as the rest of that message.
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::BlockRead, 1, kPatience));
  ASSERT_TRUE(device.Write(blockWrite));
  ASSERT_TRUE(device.Write({0x00, 0xE8, 0xDF, 0x05}));
  ASSERT_TRUE(device.Write(packet));
  ASSERT_TRUE(device.Write(packet));
  ASSERT_TRUE(device.Write({'S', 'C', 0x44}));  // the last byte stays pending
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, kPatience));
  ASSERT_TRUE(device.Write({0xAA}));
  // The 0xAA arrives where the pending 0x44 needs its second byte. The device gives up the 0x44 as
  // unclassified and reads 0xAA afresh as a command, so the identification is not lost.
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
      "\"packets\":2,\"samples_played\":0,\"underruns\":0,\"data_requests_sent\":1,"
      "\"unrequested_packets\":0,\"malformed_packets\":2,"
      "\"malformed_detail\":{\"bad_header\":0,\"bad_sequence\":2,\"missing_marker\":2},"
      "\"latency_ms\":{...}}";
  // pending_bytes is published once the device thread has dealt with the whole read.
  EXPECT_TRUE(WaitFor([&] { return WithoutLatency(simulator.SummaryJson()) == summary; }))
      << simulator.SummaryJson();
  // The second packet answered the request the first one caused: three figures, in order.
  const std::string json = simulator.SummaryJson();
  const size_t latency = json.find(kLatencyKey);
  ASSERT_NE(latency, std::string::npos) << json;
  double p50 = -1, p99 = -1, max = -1;
  // sscanf returns how many figures it converted, so 3 proves that all of them are present in this
  // order. The second packet answered the only request, which leaves one measured latency, and the
  // percentiles and the maximum must agree.
  ASSERT_EQ(std::sscanf(json.c_str() + latency,
                        "\"latency_ms\":{\"p50\":%lf,\"p99\":%lf,\"max\":%lf}}", &p50, &p99,
                        &max),
            3)
      << json;
  EXPECT_GE(p50, 0);
  EXPECT_EQ(p50, p99) << "one latency only";
  EXPECT_EQ(p99, max);
  // Every reply in order, the data request the first packet caused among them.
  const Bytes replies = Concat({Bytes(kDefaultModelInfo.begin(), kDefaultModelInfo.end()),
                                {'D', 0x01, 0x2A}, DefaultBlock(20), blockWrite, {'N', 0x00},
                                kIdentReply});
  // Nothing has been read until now, so the terminal holds all 157 bytes of the replies. One byte
  // more is asked for, which makes a surplus reply show. The static DAC block, the start, the stop
  // and the close add nothing.
  EXPECT_EQ(device.Read(replies.size() + 1, kNoReply), replies);

  simulator.Stop();
  EXPECT_FALSE(Exists(simulator.NodePath()));
  // Read only after Stop, when the file has been written. It must hold the same text as
  // SummaryJson gave, followed by a newline.
  EXPECT_EQ(WithoutLatency(ReadFile(options.summaryPath)), summary + "\n");
}

TEST_F(DevsimTest, StopReportsAPartialMessageAsUnclassified) {
  Options options = MakeOptions();
  options.summaryPath = dir + "/summary.json";
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  {
    Port device(simulator.NodePath());
    // The first two of a start command's four bytes. While the simulator runs they count as
    // pending, because the rest may still come; Stop settles them as unclassified, and the pending
    // count returns to 0.
    ASSERT_TRUE(device.Write({0x00, 0xE8}));
    EXPECT_TRUE(WaitFor([&] {
      return simulator.SummaryJson().find("\"pending_bytes\":2") != std::string::npos;
    }));
  }
  simulator.Stop();
  EXPECT_EQ(simulator.UnclassifiedBytes(), 2u);
  EXPECT_NE(ReadFile(options.summaryPath).find("\"unclassified_bytes\":2,\"pending_bytes\":0"),
            std::string::npos);
}

TEST_F(DevsimTest, KeepsAnsweringAcrossReopensOfTheNode) {
  VirtualSimulator simulator(MakeOptions());
  ASSERT_TRUE(simulator.Start());
  for (int open = 0; open < 3; ++open) {
    SCOPED_TRACE(open);
    // Each Port closes at the end of its round, so the device sees its host leave and come back
    // twice. The count of 3 at the end shows that one simulator answered all the rounds.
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

  // The descriptor opened before the unplug stays open on purpose, to see the loss as a host
  // would. The later open must reach a new terminal under the same name.
  simulator.Unplug();
  EXPECT_FALSE(simulator.IsPlugged());
  EXPECT_FALSE(Exists(node));
  pollfd in{before.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&in, 1, static_cast<int>(kPatience.count())), 1);
  uint8_t byte;
  const ssize_t n = ::read(before.Fd(), &byte, 1);
  // A hang-up can show as a poll flag, as an end of file or as EIO from the read. Any of the three
  // is accepted, since they all tell the host that the device has gone.
  EXPECT_TRUE((in.revents & POLLHUP) || n == 0 || (n < 0 && errno == EIO));
  simulator.Unplug();  // already unplugged: not counted again

  simulator.Replug();
  EXPECT_TRUE(simulator.IsPlugged());
  ASSERT_TRUE(Exists(node));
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
  // The two waits must come in this order. The first has to catch the node missing, which it can
  // because WaitFor looks about every 5 ms while the gap should last near 0.2 s. The second delay
  // thus has to run from the unplug, not from the start.
  ASSERT_TRUE(WaitFor([&] { return !Exists(simulator.NodePath()); }));
  ASSERT_TRUE(WaitFor([&] { return Exists(simulator.NodePath()); }));
  EXPECT_TRUE(simulator.IsPlugged());
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.Write({0xAA}));
  EXPECT_EQ(device.Read(5, milliseconds(1000)), kIdentReply);
  EXPECT_NE(simulator.SummaryJson().find("\"unplugs\":1,\"replugs\":1"), std::string::npos);
}

TEST_F(DevsimTest, AnswersBlockReadWithTheBlockInForce) {
  // Differs from both built-in blocks, in its header and in its group byte, so a reply equal to it
  // can only come from the option.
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
    // Asks for twice the size of a block, so a second copy or trailing bytes would be caught. For
    // the device without a block the wait of 500 ms passes and the result is empty.
    const Bytes got = device.Read(128, kNoReply);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 1u);
    if (!c.noBlock) {
      EXPECT_EQ(simulator.Block(), c.want);
    }
    if (*c.serial && got.size() == 64) {
      char serial[32];
      // The letter, the group, offset 9 and the two-byte number, in this order: 'A', 16, 5 and 123
      // give TA1605123. The padding to 2, 2 and 3 digits is what keeps the 5 as 05.
      std::snprintf(serial, sizeof serial, "T%c%02d%02d%03d", got[6], got[10], got[9],
                    got[11] * 256 + got[12]);
      EXPECT_STREQ(serial, c.serial);
    }
  }
}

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
    // The text itself has to keep its full 19 characters, or Start refuses it. A short reply is
    // made with this separate limit, which cuts from the end.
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
    // The echo must have been read before the read command goes out, both to compare it alone and
    // because a silence tells the device where one message ends and the next starts.
    EXPECT_EQ(device.Read(128, milliseconds(300)), written);
    EXPECT_EQ(simulator.BlockWritesStored(), ++stored);
    EXPECT_EQ(simulator.Block(), written);
    // Reading the block back over the link shows that the write changed what the device serves,
    // not just what it echoed. In the second round the write that follows this read starts with
    // the same five bytes and must still be taken as a write.
    ASSERT_TRUE(device.Write(kBlockReadCommand));
    EXPECT_EQ(device.Read(128, milliseconds(300)), written);
  }
  EXPECT_EQ(simulator.Count(MessageKind::BlockWrite), 2u);
  EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 2u);
  simulator.Stop();
  EXPECT_NE(ReadFile(options.summaryPath).find("\"block_writes_stored\":2,"), std::string::npos);
}

TEST_F(DevsimTest, WithoutABlockIgnoresBlockWrites) {
  Options options = MakeOptions();
  options.noBlock = true;
  VirtualSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  // The simulator still has a block in memory when told to act as a device without one. The write
  // must be recognised and counted, yet leave these bytes alone and bring no echo.
  const Bytes before = simulator.Block();
  Port device(simulator.NodePath());
  ASSERT_TRUE(device.Write(BlockWrite(0xFF, 0x40)));
  EXPECT_EQ(device.Read(128, kNoReply), Bytes{});
  EXPECT_EQ(simulator.Count(MessageKind::BlockWrite), 1u);
  EXPECT_EQ(simulator.BlockWritesStored(), 0u);
  EXPECT_EQ(simulator.Block(), before);
  EXPECT_NE(simulator.SummaryJson().find("\"block_writes_stored\":0,"), std::string::npos);
}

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
    // The third byte sent, 0x9C, is none of the ids expected back. A device that merely returned
    // the request would therefore fail in all three cases.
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
  // One code with only its highest bit set and one with all twelve. The first would come out as 1
  // if the bits were taken in the opposite order, while the second would not notice, so both are
  // needed.
  ASSERT_TRUE(device.Write(StaticDacBlock(0x800)));
  ASSERT_TRUE(device.Write(StaticDacBlock(0xFFF)));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::StaticDac, 2, kPatience));
  EXPECT_EQ(device.Read(16, milliseconds(300)), Bytes{}) << "a static DAC block gets no reply";

  using Codes = std::array<int, 8>;
  const std::vector<Codes> want = {Codes{0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800},
                                   Codes{0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF}};
  EXPECT_EQ(simulator.StaticDacCodes(), want);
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
      {"negative chunk size", [](Options& o) { o.replyChunkBytes = -1; }},
      {"capture in a missing directory", [&](Options& o) { o.capturePath = dir + "/no/c.csv"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from options that work and spoils a single one, so the refusal can only be
    // due to that one. Start must also give a reason and leave no node behind.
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
  std::ofstream(node) << "someone else's";
  VirtualSimulator simulator(MakeOptions());
  std::string error;
  EXPECT_FALSE(simulator.Start(&error));
  EXPECT_NE(error.find(node), std::string::npos) << error;
  EXPECT_EQ(ReadFile(node), "someone else's");
  // The simulator did not create this file, so Stop after the failed Start must not remove it, as
  // it would its own node.
  simulator.Stop();
  EXPECT_TRUE(Exists(node));
}

// ---- playback ----

const Bytes kRequest = {'N', 0x00};
// The reload value is sent high byte first: 0xE8DF is 232 * 256 + 223 = 59615. The last byte is
// the range, 5.
const Bytes kStart1000Hz = {0x00, 0xE8, 0xDF, 0x05};  // with a block: reload 59615

// Block numbers run on from packet to packet. A packet has 50 blocks, so packet 2 starts at number
// 100; a wrong start is what the device reports as a bad sequence.
Bytes Packet(int n, int bits = 12) { return EncodeDataPacket(PacketFrames(n, bits), bits, 50 * n); }

std::vector<Frame> FramesOfPackets(int count, int bits = 12) {
  std::vector<Frame> all;
  for (int n = 0; n < count; ++n) {
    const std::vector<Frame> frames = PacketFrames(n, bits);
    all.insert(all.end(), frames.begin(), frames.end());
  }
  return all;
}

// Splits what the device sends while playing into replies: 'N' and one byte, 'X' and two, 'S'
// and fourteen. A byte that starts none of them comes back with everything after it.
class ReplyReader {
 public:
  explicit ReplyReader(const Port& port) : m_fd(port.Fd()) {}

  // The next complete reply, or nothing when none is complete within wait.
  Bytes Next(milliseconds wait) {
    // One deadline for the whole call, unlike Port::Read, where the wait starts again with each
    // arrival. A trickle of bytes that never completes a reply cannot stretch the call.
    const auto giveUp = SteadyClock::now() + wait;
    for (;;) {
      if (!m_buffer.empty()) {
        const uint8_t head = m_buffer[0];
        // An unknown first byte gets the length of the whole buffer, so the next test passes at
        // once and everything is returned. The caller then sees the stray bytes in its comparison
        // instead of a timeout.
        const size_t length =
            head == 'N' ? 2 : head == 'X' ? 3 : head == 'S' ? 15 : m_buffer.size();
        if (m_buffer.size() >= length) {
          Bytes reply(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
          // What follows the first reply stays in the buffer for the next call. A reader that has
          // been used on a port may thus hold bytes that Port::Read on the same port would miss.
          m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
          return reply;
        }
      }
      // Rounded up, so that a remainder of less than a millisecond becomes 1 and not 0. Rounding
      // down would give up slightly before the deadline.
      const auto left = std::chrono::ceil<milliseconds>(giveUp - SteadyClock::now()).count();
      if (left <= 0) return {};
      pollfd in{m_fd, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t bytes[256];
      const ssize_t n = ::read(m_fd, bytes, sizeof bytes);
      if (n > 0) m_buffer.insert(m_buffer.end(), bytes, bytes + n);
    }
  }

 private:
  int m_fd;
  Bytes m_buffer;
};

std::string CaptureLines(const std::vector<Frame>& frames) {
  // The same layout as the capture file: a header line, then one line per played slot with its
  // running index and eight codes. The index starts at 0 and does not restart with each packet.
  std::string text = "index,c0,c1,c2,c3,c4,c5,c6,c7\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    text += std::to_string(i);
    for (const int code : frames[i]) {
      text += ',';
      text += std::to_string(code);
    }
    text += "\n";
  }
  return text;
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
  // Sent without waiting for a request, because the device does not ask before it has a packet:
  // the clock starts with the first one.
  ASSERT_TRUE(device.Write(Packet(0)));
  EXPECT_EQ(replies.Next(kPatience), kRequest);
  EXPECT_TRUE(simulator.IsPlaying());
  // A packet of 250 samples lasts 250 ms at this rate, so packet 0 is still playing when these 100
  // ms are over and no second place can have come free.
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
  // Compares every slot, so underruns must not have added frames of their own to the record of
  // what was played.
  EXPECT_EQ(simulator.PlayedFrames(), FramesOfPackets(3));
  EXPECT_EQ(simulator.Packets(), 3u);
  EXPECT_EQ(simulator.DataRequestsSent(), 3u);
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
  EXPECT_EQ(simulator.MalformedPackets(), 0u);
  // The capture and the summary are read only after Stop, when both are complete.
  simulator.Stop();
  EXPECT_EQ(ReadFile(options.capturePath), CaptureLines(FramesOfPackets(3)));
  const std::string summary = ReadFile(options.summaryPath);
  EXPECT_NE(summary.find("\"packets\":3,\"samples_played\":750,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"data_requests_sent\":3,\"unrequested_packets\":0,"
                         "\"malformed_packets\":0,"),
            std::string::npos)
      << summary;
}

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
  // Two packets of 150 slots. A device that took 250 slots from each packet would run past this
  // number, and the check after the underrun would show it.
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(300, kPatience));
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
  // The packet before this one is numbered 0 to 49, so 50 is the right continuation. Its missing
  // marker is then its only fault, and the bad sequence count stays at 1.
  Bytes noMarker = EncodeDataPacket(PacketFrames(2, 12), 12, 50);  // follows the restarted numbers
  // Offset 322 is the third byte of the block that begins at 5 * 64 = 320. Clearing this one byte
  // leaves the header and the numbers of the packet whole.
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
      ASSERT_EQ(replies.Next(kPatience), kRequest);
    }
    ASSERT_TRUE(device.Write(packets[n]));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::DataPacket, n + 1, kPatience));
    // The first packet is good and the next two are each faulty, so the count after packet n is n:
    // 0, 1, 2. Waiting for the packet count first makes sure that the device has judged the packet
    // just sent.
    EXPECT_EQ(simulator.MalformedPackets(), n);
  }
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(750, kPatience));
  EXPECT_EQ(simulator.PlayedFrames(), FramesOfPackets(3));
  EXPECT_NE(simulator.SummaryJson().find(
                "\"malformed_packets\":2,"
                "\"malformed_detail\":{\"bad_header\":0,\"bad_sequence\":1,\"missing_marker\":1}"),
            std::string::npos)
      << simulator.SummaryJson();
}

TEST_F(DevsimTest, RecordsEveryStartCommandWithTheRateItSets) {
  // The wanted rates follow 6000000 / (65536 - reload + 79) with a block and the same with 12 in
  // place of 79 without one. For 59615 this is 6000000 / 6000 = 1000 with a block, but 6000000 /
  // 5933, about 1011.293, without. The last command of the second case checks just that
  // difference.
  const struct {
    const char* name;
    bool noBlock;
    std::vector<Bytes> commands;
    uint8_t end;  // 'S' or 'C': both stop playback
    std::vector<devsim::StartCommand> want;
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
    Options options = MakeOptions(port++);
    options.noBlock = c.noBlock;
    VirtualSimulator simulator(options);
    ASSERT_TRUE(simulator.Start());
    Port device(simulator.NodePath());
    // The later commands reach a device that is already playing. Each must be recorded as a start
    // of its own, in the order sent.
    for (const Bytes& command : c.commands) ASSERT_TRUE(device.Write(command));
    ASSERT_TRUE(simulator.WaitForCount(MessageKind::Start, c.commands.size(), kPatience));
    EXPECT_TRUE(simulator.IsPlaying());
    ASSERT_TRUE(device.Write({c.end}));
    EXPECT_TRUE(WaitFor([&] { return !simulator.IsPlaying(); }));

    const std::vector<devsim::StartCommand> got = simulator.StartCommands();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].reload, c.want[i].reload);
      EXPECT_DOUBLE_EQ(got[i].rate, c.want[i].rate);
      EXPECT_EQ(got[i].range, c.want[i].range);
    }
    EXPECT_NE(simulator.SummaryJson().find(c.json), std::string::npos) << simulator.SummaryJson();
    // A start alone puts the device in the playing state but does not run its clock. Without that
    // rule these waits would collect underruns.
    EXPECT_EQ(simulator.SamplesPlayed(), 0u) << "no packet, no clock";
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
  EXPECT_EQ(replies.Next(milliseconds(100)), Bytes{}) << "a report before any start";

  ASSERT_TRUE(device.Write(kStart1000Hz));
  ASSERT_TRUE(device.Write(Packet(0)));
  int requests = 0, delays = 0, statuses = 0;
  // Runs until both kinds of report have come three times, whatever their order. The single packet
  // is used up after 25 ms, so reports must go on while the device has nothing to play. An empty
  // reply means that 5 s passed in silence and ends the test.
  while (delays < 3 || statuses < 3) {
    const Bytes reply = replies.Next(kPatience);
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
  EXPECT_EQ(requests, 1) << "one request, never answered";
  ASSERT_TRUE(device.Write({'S'}));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Stop, 1, kPatience));
  // The 50 ms are longer than both report periods, 20 and 30 ms. Reports that went on after the
  // stop would keep this loop supplied, while a gap this long means that the last one has been
  // read.
  while (!replies.Next(milliseconds(50)).empty()) {
  }  // reports already on their way
  EXPECT_EQ(replies.Next(milliseconds(200)), Bytes{}) << "a report after the stop";
}

// ---- a host that goes away, late and cut replies ----

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
  // The size is compared first, because stepping back by the length of the tail in a shorter
  // vector would go before its beginning.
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
    ASSERT_TRUE(host.Write(Packet(1)));
  }  // the host is killed: its end closes without a word
  // The device plays what it has, runs dry and keeps asking, though nobody reads.
  ASSERT_TRUE(WaitFor([&] { return simulator.DataRequestsSent() >= 5; }));
  EXPECT_TRUE(simulator.IsPlaying());
  EXPECT_EQ(simulator.SamplesPlayed(), 500u);

  // More than the pseudo-terminal holds: the device must neither stall nor forget its state.
  simulator.Inject(Bytes(64 * 1024, 'Z'));
  // Both counts are taken after the flood, so growth beyond them proves that the clock and the
  // requests still run while the terminal is full.
  const uint64_t underruns = simulator.Underruns();
  const uint64_t asked = simulator.DataRequestsSent();
  Port host(simulator.NodePath());  // the next host, which has not read anything yet
  // The reply to this cannot leave while the terminal is full, so the test looks at the message
  // count: it rises if the device goes on reading although it cannot send.
  ASSERT_TRUE(host.Write({0x44, 0x01, 0x00}));
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::LinkId, 1, kPatience)) << "stopped reading";
  EXPECT_TRUE(WaitFor([&] {
    return simulator.Underruns() > underruns + 100 && simulator.DataRequestsSent() > asked + 2;
  })) << "stopped playing or asking";
  EXPECT_TRUE(simulator.IsPlaying());

  // Asked who it is, the device stops playing and answers, after whatever was still waiting to
  // leave; nothing follows the answer.
  ASSERT_TRUE(host.Write({0xAA}));
  // Collects the backlog and the answer together, until the line has been silent for 500 ms. Only
  // the end is compared, because how much of the backlog got through depends on the terminal's
  // capacity. A request sent after the identification would spoil that end.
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
  // All commands go out in one write, and each gets its reply only 700 ms later. If the device
  // slept through the delay instead of reading on, the count of block reads would not rise before
  // the first reply arrived.
  ASSERT_TRUE(host.Write(Concat({{0xAA, 0x55, 0x44, 0x01, 0x00}, written, kBlockReadCommand})));
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::BlockRead, 1, kPatience));
  pollfd in{host.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&in, 1, 0), 0) << "a reply came before the device had read every command";

  const Bytes first = host.Read(1, kPatience);
  const auto firstArrived = SteadyClock::now();
  const Bytes rest = host.Read(1000, kNoReply);
  // The time was taken before the write, so the measured span includes the whole delay and the
  // comparison cannot fail through a slow write.
  EXPECT_GE(firstArrived - sent, kDelay);
  // The written block appears twice: once as the echo of the write and once as the answer to the
  // read, which already serves the new content.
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
  // The model query is counted first, so that the read stands apart from the earlier bytes and has
  // silence after it.
  ASSERT_TRUE(host.Write(kBlockReadCommand));
  const Bytes want = Concat({kIdentReply, Bytes(kDefaultModelInfo.begin(), kDefaultModelInfo.end()),
                             DefaultBlock(20)});
  Bytes got;
  int reads = 0;
  // Reads without a limit of its own on the size, so a reply that left in one piece would arrive
  // in one read. The number of reads then shows that it came in parts; it need not equal the
  // number of bytes, since several parts may be waiting at once.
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
  EXPECT_GT(reads, 1);

  // Requests and reports cut into single bytes still make up whole replies, in order.
  ReplyReader replies(host);
  ASSERT_TRUE(host.Write(kStart1000Hz));
  ASSERT_TRUE(host.Write(Packet(0)));
  int requests = 0, delays = 0, statuses = 0;
  // Ends when each kind of reply has come twice. Only the first request is answered, with packet
  // 1; the second comes when packet 0 has been played and stays open, which is why no packet
  // counts as unrequested.
  while (requests < 2 || delays < 2 || statuses < 2) {
    const Bytes reply = replies.Next(kPatience);
    ASSERT_FALSE(reply.empty());
    if (reply == kRequest) {
      ++requests;
      if (requests == 1) {
        ASSERT_TRUE(host.Write(Packet(1)));
      }
    } else if (reply[0] == 'X') {
      ++delays;
      EXPECT_EQ(reply[1], 0);
      EXPECT_LE(reply[2], 2);
    } else {
      ASSERT_EQ(reply.size(), 15u);
      ASSERT_EQ(reply[0], 'S');
      ++statuses;
      EXPECT_EQ(reply[2], 2) << "FIFO size";
    }
  }
  ASSERT_TRUE(host.Write({'S'}));
  EXPECT_EQ(simulator.UnrequestedPackets(), 0u);
}

// ---- the binary ----

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

Child Spawn(const std::vector<std::string>& args, const std::string& devDir) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends themselves out of the child, and out of any other program
  // started meanwhile. The copies made as descriptors 1 and 2 do not carry the flag and survive
  // the exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("RHEO_DEV_DIR=", 0) != 0) env.emplace_back(*e);
  // An inherited setting was left out of the copy above, so the child sees exactly one value for
  // this variable, the test's directory.
  env.push_back("RHEO_DEV_DIR=" + devDir);
  std::vector<char*> argv{const_cast<char*>(RHEO_DEVSIM_BIN)}, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The pointers lead into the strings of env, so env has to be complete by now: adding another
  // string could move them and leave the pointers dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  // The pid is not defined when the spawn fails, so it is set to -1, which the callers test for
  // before they send a signal. After this the parent gives up its writing ends, without which the
  // readers would never see the end of the output.
  if (posix_spawn(&child.pid, RHEO_DEVSIM_BIN, &actions, nullptr, argv.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads up to the first newline (or until the child closes the pipe or time runs out).
std::string ReadLine(int fd) {
  std::string line;
  const auto giveUp = SteadyClock::now() + kPatience;
  char c;
  while (SteadyClock::now() < giveUp) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    // One byte at a time, so nothing after the newline is taken from the pipe. The short poll
    // above keeps the deadline in force even if the child prints nothing; the newline stays in the
    // returned text.
    if (::read(fd, &c, 1) != 1) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Reads until the child closes the pipe (or time runs out).
std::string ReadAll(int fd) {
  std::string text;
  const auto giveUp = SteadyClock::now() + kPatience;
  while (SteadyClock::now() < giveUp) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An end of file gives 0 and ends the loop, which happens once the child has closed its side.
    // A child that keeps running and prints nothing holds this up for 5 s at most.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The exit status, or -1 when the child had to be killed because it did not end in time.
int Finish(Child& child) {
  int status = 0;
  const auto giveUp = SteadyClock::now() + kPatience;
  // WNOHANG returns 0 while the child is still running, so the loop can watch the deadline. Once
  // the child has ended, this call also reaps it and leaves no zombie.
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() >= giveUp) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  ::close(child.out);
  ::close(child.err);
  // A child ended by a signal gives -1 as well, since it has no exit status. Comparing with 0 thus
  // also rules out a crash.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DevsimTest, BinaryAnnouncesTheNodeAndCleansUpOnSigterm) {
  const std::string summary = dir + "/summary.json";
  Child child = Spawn({"--port", "4", "--summary", summary}, dir);  // directory from RHEO_DEV_DIR
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM4";
  // The program prints this line once its node can be opened. Reading it first is what makes the
  // open below independent of how long the start takes.
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  {
    Port device(node);
    ASSERT_TRUE(device.IsOpen());
    ASSERT_TRUE(device.Write({0xAA}));
    EXPECT_EQ(device.Read(5, milliseconds(1000)), kIdentReply);
  }
  ::kill(child.pid, SIGTERM);
  // An exit status of 0 means that the program handled SIGTERM itself, since a process killed by
  // the signal would give -1. The node must be gone and the summary written by then.
  EXPECT_EQ(Finish(child), 0);
  EXPECT_FALSE(Exists(node));
  EXPECT_NE(ReadFile(summary).find("{\"messages\":{\"identify\":1,"), std::string::npos);
}

TEST_F(DevsimTest, BinaryActsOnTheIdentityOptions) {
  Child child = Spawn({"--port", "5", "--dac", "16", "--model-info", "RHEO2.0  TR7654321 ",
                       "--model-info-length", "18", "--link-id", "0x07"},
                      dir);
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM5";
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  {
    Port device(node);
    ASSERT_TRUE(device.IsOpen());
    ASSERT_TRUE(device.Write(kBlockReadCommand));
    // The 16-bit width shows in the model number of the default block, 21 instead of 20. The text
    // asked for next comes back without its trailing space, cut to 18 characters.
    EXPECT_EQ(device.Read(128, milliseconds(300)), DefaultBlock(21));
    ASSERT_TRUE(device.Write({0x55}));
    const Bytes model = device.Read(64, milliseconds(300));
    EXPECT_EQ(std::string(model.begin(), model.end()), "RHEO2.0  TR7654321");
    ASSERT_TRUE(device.Write({0x44, 0x01, 0x00}));
    EXPECT_EQ(device.Read(16, milliseconds(300)), (Bytes{'D', 0x01, 0x07}));
  }
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
}

TEST_F(DevsimTest, BinaryActsOnTheFaultOptions) {
  Child child = Spawn({"--port", "7", "--block-reply-length", "10", "--silent-after-identify"}, dir);
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM7";
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  {
    Port device(node);
    ASSERT_TRUE(device.IsOpen());
    // The block has to be read before the identification, because the first identification
    // answered makes this device fall silent for good.
    ASSERT_TRUE(device.Write(kBlockReadCommand));
    const Bytes block = DefaultBlock(20);
    EXPECT_EQ(device.Read(128, milliseconds(300)), Bytes(block.begin(), block.begin() + 10));
    ASSERT_TRUE(device.Write({0xAA}));
    EXPECT_EQ(device.Read(16, milliseconds(300)), (Bytes{'R', 'H', '2', '0', 0}));
    ASSERT_TRUE(device.Write({0xAA}));  // silent from now on
    EXPECT_EQ(device.Read(16, milliseconds(300)), Bytes{});
  }
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);

  // Requests of another shape, every one garbled, and none after the first packet's.
  Child player = Spawn({"--port", "8", "--speed", "10", "--request", "4E01",
                        "--garble-every-request", "1", "--stop-requests-after", "2"},
                       dir);
  ASSERT_GT(player.pid, 0);
  EXPECT_EQ(ReadLine(player.out), "ready " + dir + "/ttyACM8\n");
  {
    Port device(dir + "/ttyACM8");
    ASSERT_TRUE(device.IsOpen());
    ASSERT_TRUE(device.Write(kStart1000Hz));
    ASSERT_TRUE(device.Write(Packet(0)));
    // The garbled first byte is 0x4E with all its bits turned over, 0xB1; the second byte, 0x01,
    // passes unchanged. Both packets last 50 ms together at this speed, so the 500 ms of silence
    // checked next reach well beyond their end.
    EXPECT_EQ(device.Read(2, kPatience), (Bytes{0xB1, 0x01}));
    ASSERT_TRUE(device.Write(Packet(1)));
    EXPECT_EQ(device.Read(2, milliseconds(500)), Bytes{}) << "asked after the second packet";
    ASSERT_TRUE(device.Write({'S'}));
  }
  ::kill(player.pid, SIGTERM);
  EXPECT_EQ(Finish(player), 0);

  // Late replies in pairs of bytes, and an unanswered request asked again while the FIFO is dry.
  Child late = Spawn({"--port", "9", "--reply-delay", "300", "--reply-chunk", "2", "--speed", "10",
                      "--repeat-request", "50"},
                     dir);
  ASSERT_GT(late.pid, 0);
  EXPECT_EQ(ReadLine(late.out), "ready " + dir + "/ttyACM9\n");
  {
    Port device(dir + "/ttyACM9");
    ASSERT_TRUE(device.IsOpen());
    const auto sent = SteadyClock::now();
    ASSERT_TRUE(device.Write({0xAA}));
    EXPECT_EQ(device.Read(5, kPatience), kIdentReply);
    // The delay applies to sending, so the answer to the identification takes at least 300 ms,
    // counted from before the write.
    EXPECT_GE(SteadyClock::now() - sent, milliseconds(300));
    ASSERT_TRUE(device.Write(kStart1000Hz));
    ASSERT_TRUE(device.Write(Packet(0)));
    // Packet 0 causes one request, which stays unanswered, and the packet is used up after 25 ms.
    // The two further requests are repeats, sent at intervals of 50 ms, so six bytes arrive
    // without another packet.
    EXPECT_EQ(device.Read(6, kPatience), Concat({kRequest, kRequest, kRequest}));
    ASSERT_TRUE(device.Write({'S'}));
  }
  ::kill(late.pid, SIGTERM);
  EXPECT_EQ(Finish(late), 0);
}

TEST_F(DevsimTest, BinaryActsOnThePlaybackOptions) {
  const std::string capture = dir + "/capture.csv";
  const std::string summary = dir + "/summary.json";
  Child child = Spawn({"--port", "6", "--speed", "10", "--buffer-packets", "1", "--status-report",
                       "5", "--capture", capture, "--summary", summary},
                      dir);
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM6";
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  {
    Port device(node);
    ASSERT_TRUE(device.IsOpen());
    ReplyReader replies(device);
    ASSERT_TRUE(device.Write(kStart1000Hz));
    ASSERT_TRUE(device.Write(Packet(0)));
    // A FIFO of one packet is full with the first: the request comes once it has been played.
    Bytes reply;
    bool sawStatus = false;
    // Reports come every 5 ms and the packet lasts 25 ms, so some must arrive before the request.
    // A timeout gives an empty reply, which fails the size check and ends the loop.
    while ((reply = replies.Next(kPatience)) != kRequest) {
      ASSERT_EQ(reply.size(), 15u);
      ASSERT_EQ(reply[0], 'S');
      EXPECT_EQ(reply[2], 1) << "FIFO size";
      sawStatus = true;
    }
    EXPECT_TRUE(sawStatus);
    ASSERT_TRUE(device.Write({'S'}));
  }
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
  // One packet was sent, so the capture ends with its 250 slots: the underruns that may follow
  // before the stop write no lines.
  EXPECT_EQ(ReadFile(capture), CaptureLines(PacketFrames(0, 12)));
  const std::string text = ReadFile(summary);
  EXPECT_NE(text.find("\"packets\":1,\"samples_played\":250,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"data_requests_sent\":1,"), std::string::npos) << text;
}

TEST_F(DevsimTest, BinaryRejectsBadCommandLines) {
  // Occupies the node of port 9 for the last case, whose arguments are valid. It separates status
  // 1, a start that failed, from status 2, a command line that was refused.
  std::ofstream(dir + "/ttyACM9") << "";
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--port", "x"}, 2},
      {{"--port", "128"}, 2},
      {{"--dac", "14"}, 2},
      {{"--block", "1255AA"}, 2},
      {{"--ident", "AAZ"}, 2},
      {{"--speed", "-1"}, 2},
      {{"--model-info", "short"}, 2},
      {{"--model-info-length", "0"}, 2},
      {{"--model-info-length", "20"}, 2},
      {{"--no-block", "--block", std::string(128, '0')}, 2},
      {{"--summary"}, 2},
      {{"--block-reply-length", "65"}, 2},
      {{"--request", ""}, 2},
      {{"--request", "4E00000000000000FF"}, 2},
      {{"--garble-every-request", "0"}, 2},
      {{"--flood-requests", "0"}, 2},
      {{"--stop-requests-after", "-1"}, 2},
      {{"--repeat-request", "1.5"}, 2},
      {{"--reply-delay", "-5"}, 2},
      {{"--reply-chunk", "0"}, 2},
      {{"--frobnicate"}, 2},
      {{"--port", "9"}, 1},  // the node exists already
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Child child = Spawn(c.args, dir);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(ReadAll(child.out), "");
    const std::string error = ReadAll(child.err);
    EXPECT_EQ(Finish(child), c.exitCode);
    EXPECT_EQ(error.rfind("rheo-devsim: ", 0), 0u) << error;
    // The only newline is the last character, so the message is a single complete line. Standard
    // output must stay empty, as a reader there waits for the ready line.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  }
  Child help = Spawn({"--help"}, dir);
  // Asked for help, the program writes to standard output and ends with 0, in contrast to the
  // refusals above, which write to standard error.
  EXPECT_NE(ReadAll(help.out).find("usage: rheo-devsim"), std::string::npos);
  EXPECT_EQ(Finish(help), 0);
}

}  // namespace
