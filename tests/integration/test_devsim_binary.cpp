// The rheo-devsim binary: the node it announces, its options and its command-line errors.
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
// Runs the rheo-devsim executable as a child process and checks it from outside: its output, its
// exit status, the files it leaves and the bytes it exchanges over the node it creates. Spawn
// starts the child with both output streams on pipes and RHEO_DEV_DIR set to the test's directory.
// The device tests wait for the ready line before they open a Port, close the Port, send SIGTERM
// and let Finish collect the exit status. Summary and capture files are read only after Finish,
// when the child has ended. A refused command line ends the child by itself, so ReadAll drains its
// pipes instead.
extern char** environ;

namespace {

using namespace devsim_client;
using devsim::MessageKind;
using devsim::VirtualSimulator;

// One running child with the read ends of its two pipes. Finish reaps the process and closes both
// descriptors; a pid of -1 means that nothing was started.
struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

Child Spawn(const std::vector<std::string>& args, const std::string& devDir) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe descriptors out of the child. The copies made by dup2
  // onto 1 and 2 lose that flag and survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> env;
  // An inherited RHEO_DEV_DIR is dropped, so that the one added below is the sole entry of that
  // name.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("RHEO_DEV_DIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("RHEO_DEV_DIR=" + devDir);
  std::vector<char*> argv{const_cast<char*>(RHEO_DEVSIM_BIN)}, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Pointers into env are taken only once it is complete, since a later push_back could reallocate
  // it and leave them dangling. Both arrays must end in a null pointer.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, RHEO_DEVSIM_BIN, &actions, nullptr, argv.data(), envp.data()) != 0)
    child.pid = -1;
  // The parent gives up its write ends here. While it held them, the pipes would not report end of
  // file after the child's exit, and the readers would wait until their time ran out.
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
    // Polling in slices of 100 ms lets the loop look at the deadline again even when the child
    // stays silent.
    if (::poll(&in, 1, 100) <= 0) continue;
    // One byte at a time, so that nothing after the newline is taken from the pipe. The newline
    // stays in the result, which tells a whole line from one cut short.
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
    // Zero is end of file: the last write end has been closed, normally by the child's exit.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The exit status, or -1 when the child had to be killed because it did not end in time.
int Finish(Child& child) {
  int status = 0;
  const auto giveUp = SteadyClock::now() + kPatience;
  // WNOHANG returns 0 while the child still runs. After a SIGKILL the second, blocking wait reaps
  // it, so no zombie is left behind.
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
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The device on node answers an identification.
void ExpectIdentifies(const std::string& node) {
  Port device(node);
  ASSERT_TRUE(device.IsOpen());
  ASSERT_TRUE(device.Write({0xAA}));
  EXPECT_EQ(device.Read(5, milliseconds(1000)), kIdentReply);
}

TEST_F(DevsimTest, BinaryAnnouncesTheNodeAndCleansUpOnSigterm) {
  const std::string summary = dir + "/summary.json";
  Child child = Spawn({"--port", "4", "--summary", summary}, dir);  // directory from RHEO_DEV_DIR
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM4";
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  ExpectIdentifies(node);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
  EXPECT_FALSE(Exists(node));
  EXPECT_NE(ReadFile(summary).find("{\"messages\":{\"identify\":1,"), std::string::npos);
}

TEST_F(DevsimTest, BinaryUnplugsOnSigusr1AndReplugsOnSigusr2) {
  Child child = Spawn({"--port", "6"}, dir);
  ASSERT_GT(child.pid, 0);
  const std::string node = dir + "/ttyACM6";
  EXPECT_EQ(ReadLine(child.out), "ready " + node + "\n");
  {
    Port device(node);
    ASSERT_TRUE(device.IsOpen());
    ::kill(child.pid, SIGUSR1);
    // The cable is pulled: the node goes and the old descriptor hangs up.
    EXPECT_TRUE(WaitFor([&] { return !Exists(node); }));
    pollfd hangup{device.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&hangup, 1, 1000), 1);
    EXPECT_TRUE(hangup.revents & (POLLHUP | POLLERR));
  }
  ::kill(child.pid, SIGUSR1);  // already unplugged: nothing to do, and still running
  ::kill(child.pid, SIGUSR2);
  ASSERT_TRUE(WaitFor([&] { return Exists(node); }));
  ExpectIdentifies(node);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
  EXPECT_FALSE(Exists(node));
}

// Each option is checked through the reply it changes, over a single connection.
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
    EXPECT_EQ(device.Read(128, milliseconds(300)), DefaultBlock(21));
    ASSERT_TRUE(device.Write({0x55}));
    const Bytes model = device.Read(64, milliseconds(300));
    // The option's text has 19 characters, the last a space. A length of 18 cuts that space off,
    // and asking for 64 bytes would reveal any that followed.
    EXPECT_EQ(std::string(model.begin(), model.end()), "RHEO2.0  TR7654321");
    ASSERT_TRUE(device.Write({0x44, 0x01, 0x00}));
    // The first two bytes come back as they were sent (0x44 is 'D'), and the third carries the
    // link id in place of the 0x00.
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
    // The block is read before identifying, because the first identify reply is also the last
    // reply this child gives.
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
    // The garbled request has its first byte inverted, 0x4E ^ 0xFF = 0xB1, while the second stays
    // 0x01.
    EXPECT_EQ(device.Read(2, kPatience), (Bytes{0xB1, 0x01}));
    ASSERT_TRUE(device.Write(Packet(1)));
    // The 250 slots of packet 0 at 1000 Hz take 250 ms even before --speed is applied, so within
    // 500 ms there is room again and a request would be due.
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
    // Taken before the write, so the measured time cannot come out shorter than the delay itself.
    const auto sent = SteadyClock::now();
    ASSERT_TRUE(device.Write({0xAA}));
    // The five bytes arrive as 2 + 2 + 1, and Read gathers them.
    EXPECT_EQ(device.Read(5, kPatience), kIdentReply);
    EXPECT_GE(SteadyClock::now() - sent, milliseconds(300));
    ASSERT_TRUE(device.Write(kStart1000Hz));
    ASSERT_TRUE(device.Write(Packet(0)));
    // Six bytes are three requests of two bytes: the first one and two repeats, as no second
    // packet is sent.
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
    while ((reply = replies.Next(kPatience)) != kRequest) {
      ASSERT_EQ(reply.size(), 15u);
      ASSERT_EQ(reply[0], 'S');
      EXPECT_EQ(reply[2], 1) << "FIFO size";
      sawStatus = true;
    }
    EXPECT_TRUE(sawStatus);
    ASSERT_TRUE(device.Write({'S'}));
  }
  // The capture is on disk while the simulator still runs: its run, ended, drawn by rheo strip.
  const auto giveUp = SteadyClock::now() + kPatience;
  while (ReadFile(capture).find("# end ") == std::string::npos && SteadyClock::now() < giveUp)
    std::this_thread::sleep_for(milliseconds(20));
  const std::string drawn = dir + "/drawn.txt";
  const std::string strip = std::string(RHEO_CLI_BIN) + " strip " + capture + " --dac 12 --svg " +
                            dir + "/capture.svg >" + drawn + " 2>&1";
  EXPECT_EQ(std::system(strip.c_str()), 0) << ReadFile(drawn);
  EXPECT_EQ(ReadFile(drawn), "wrote " + dir + "/capture.svg: 250 slots of 12-bit codes at 1000 "
                             "samples/s\n");
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
  const std::string text = ReadFile(summary);
  // The run's underruns in the capture are those of the summary: the device's only run.
  const size_t underruns = text.find("\"underruns\":");
  ASSERT_NE(underruns, std::string::npos) << text;
  EXPECT_EQ(WithoutMarkTimes(ReadFile(capture)), CaptureLines(PacketFrames(0, 12), "1000",
                                            std::stoull(text.substr(underruns + 12))));
  EXPECT_NE(text.find("\"packets\":1,\"samples_played\":250,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"data_requests_sent\":1,"), std::string::npos) << text;
}

TEST_F(DevsimTest, BinaryRejectsBadCommandLines) {
  // An ordinary file takes the name of the node for port 9, which the last case needs.
  std::ofstream(dir + "/ttyACM9") << "";
  // Exit code 2 stands for arguments that are refused, 1 for a start that fails although the
  // arguments are valid. Several rows sit just past a limit: 128 hex digits make a block of 64
  // bytes, and a block reply length of 65 is one too many.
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
    // No ready line may appear. Were a bad command line accepted, the child would keep running and
    // this read would return that line once its time was up.
    EXPECT_EQ(ReadAll(child.out), "");
    const std::string error = ReadAll(child.err);
    EXPECT_EQ(Finish(child), c.exitCode);
    EXPECT_EQ(error.rfind("rheo-devsim: ", 0), 0u) << error;
    // The first newline is also the last character, so the message is a single line. Empty text
    // would pass here, as npos equals 0 - 1, but it fails the prefix check above.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  }
  // Help is no error: the text goes to standard output and the exit code is 0.
  Child help = Spawn({"--help"}, dir);
  EXPECT_NE(ReadAll(help.out).find("usage: rheo-devsim"), std::string::npos);
  EXPECT_EQ(Finish(help), 0);
}

}  // namespace
