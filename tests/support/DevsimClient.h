// What the simulator tests share: a client in the library's role on the simulator's node (a port
// opened as the library opens it, a reader of the device's replies while playing), the bytes of
// the library's messages, and the fixture that gives each test its own device folder.
#ifndef RHEO_TESTS_DEVSIM_CLIENT_H
#define RHEO_TESTS_DEVSIM_CLIENT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DataPackets.h"
#include "VirtualSimulator.h"

namespace devsim_client {

using devsim::Frame;
using devsim::Options;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

inline const Bytes kIdentReply = {'R', 'H', '2', '0', 0};
// Generous: only ever waited out when something is broken.
inline constexpr milliseconds kPatience{5000};
// How long a reply that must not come is waited for: well past the library's 300 ms pause.
inline constexpr milliseconds kNoReply{500};
inline const Bytes kBlockReadCommand = {0x12, 0x55, 0xAA, 0x00, 0x00};
inline const std::string kDefaultModelInfo = "RHEO2.0  TR1605123 ";
inline const Bytes kRequest = {'N', 0x00};
inline const Bytes kStart1000Hz = {0x00, 0xE8, 0xDF, 0x05};  // with a block: reload 59615

Bytes Hex(std::string_view text);
// The block a simulator holds unless given one: only the model number differs with the DAC width.
Bytes DefaultBlock(uint8_t modelNumber);
// A 64-byte block write with the given content after the header.
Bytes BlockWrite(uint8_t operation, uint8_t fill);
// The static DAC block the library sends to put code on every output.
Bytes StaticDacBlock(int code);
Bytes Concat(std::initializer_list<Bytes> parts);
bool Exists(const std::string& path);
// Polls condition until it holds (true) or kPatience has passed (false).
bool WaitFor(const std::function<bool()>& condition);
std::string ReadFile(const std::string& path);
// Data packet n as the library sends it.
Bytes Packet(int n, int bits = 12);
// The capture file's text for frames played in this order in one run at rate ("1000"), which
// ended with underruns counted.
std::string CaptureLines(const std::vector<Frame>& frames, const std::string& rate,
                         uint64_t underruns);
// A capture's text with the times of its run marks (" at T") taken out.
std::string WithoutMarkTimes(const std::string& capture);

class Port {
 public:
  explicit Port(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Port() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.data() + done, std::min<size_t>(64, bytes.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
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
    while (got.size() < want) {
      pollfd in{m_fd, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) break;
      uint8_t buffer[256];
      const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, want - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int m_fd;
};


// Splits what the device sends while playing into replies: 'N' and one byte, 'X' and two, 'S'
// and fourteen. A byte that starts none of them comes back with everything after it.
class ReplyReader {
 public:
  explicit ReplyReader(const Port& port) : m_fd(port.Fd()) {}

  // The next complete reply, or nothing when none is complete within wait.
  Bytes Next(milliseconds wait) {
    const auto giveUp = SteadyClock::now() + wait;
    for (;;) {
      if (!m_buffer.empty()) {
        const uint8_t head = m_buffer[0];
        const size_t length =
            head == 'N' ? 2 : head == 'X' ? 3 : head == 'S' ? 15 : m_buffer.size();
        if (m_buffer.size() >= length) {
          Bytes reply(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
          m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
          return reply;
        }
      }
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


class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Options MakeOptions(int port = 0) const {
    Options options;
    options.dir = dir;
    options.port = port;
    return options;
  }

  std::string dir;
};

}  // namespace devsim_client

#endif  // RHEO_TESTS_DEVSIM_CLIENT_H
