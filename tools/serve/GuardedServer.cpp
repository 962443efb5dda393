// The connections of the panel's server; see GuardedServer.h. Reads and writes wait with poll in
// short slices, so that both a deadline and a stop end them.
#include "GuardedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100;

std::string AddressOf(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    if (port) *port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    if (port) *port = ntohs(v6.sin6_port);
  }
  return text;
}

// The address of one end of a socket (getpeername or getsockname), "" when unknown.
std::string SocketAddress(int fd, int (*name)(int, sockaddr*, socklen_t*), int* port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (port) *port = 0;
  return name(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? AddressOf(address, port)
                                                                       : "";
}

// One accepted connection, plain or TLS, as httplib reads and writes it.
class Connection : public httplib::Stream {
 public:
  Connection(int fd, SSL* ssl, const ConnectionLimits& limits, const std::atomic<bool>& stopping)
      : m_fd(fd), m_ssl(ssl), m_limits(limits), m_stopping(stopping) {}

  // Reads of the next request must be done by then.
  void StartRequest() {
    m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestMs);
    m_head.clear();
    m_inHead = true;
    m_injection.clear();
    m_injected = 0;
  }

  // Waits up to ms for the next request's first byte; false when none comes or the server stops.
  bool AwaitRequest(int ms) {
    if (m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0)) return true;
    return Wait(POLLIN, Clock::now() + std::chrono::milliseconds(ms));
  }

  // The TLS handshake, within one request's time.
  bool Handshake() {
    StartRequest();
    return Transfer([&] { return static_cast<ssize_t>(SSL_accept(m_ssl)); }, POLLIN, m_deadline) > 0;
  }

  bool is_readable() const override {
    return m_injected < m_injection.size() || m_begin < m_end || (m_ssl && SSL_pending(m_ssl));
  }
  bool is_writable() const override { return !m_stopping && !m_broken; }

  ssize_t read(char* ptr, size_t size) override {
    if (m_injected < m_injection.size() && size > 0) {
      *ptr = m_injection[m_injected++];
      return 1;
    }
    return m_inHead ? ReadHead(ptr, size) : ReadBuffered(ptr, size);
  }

 private:
  ssize_t ReadBuffered(char* ptr, size_t size) {
    if (m_begin == m_end) {
      // Whatever has come, waiting until the request's deadline.
      const ssize_t got = Transfer([&] {
        return m_ssl ? static_cast<ssize_t>(SSL_read(m_ssl, m_buffer, sizeof m_buffer))
                     : recv(m_fd, m_buffer, sizeof m_buffer, 0);
      }, POLLIN, m_deadline);
      if (got < 0) return -1;
      m_begin = 0;
      m_end = static_cast<size_t>(got);
    }
    const size_t n = std::min(size, m_end - m_begin);
    memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    return static_cast<ssize_t>(n);
  }

  // A request without Content-Length or chunked encoding has no body (RFC 9112 6.3), but httplib
  // would read a POST's body until the client closes, and a client that sent an empty POST
  // waits for the answer: the head it reads gets "Content-Length: 0". Byte by byte, as httplib
  // reads a head anyway, so that the line goes in before the blank line that ends it.
  ssize_t ReadHead(char* ptr, size_t size) {
    if (size == 0) return 0;
    if (ReadBuffered(ptr, 1) != 1) return -1;
    const bool endsLine = m_head.size() >= 2 && m_head.compare(m_head.size() - 2, 2, "\r\n") == 0;
    if (*ptr != '\r' || !endsLine) {
      if (m_head.size() < kLongestTrackedHead) m_head.push_back(*ptr);
      return 1;
    }
    // The blank line: the rest is read as it stands.
    m_inHead = false;
    if (m_head.size() >= kLongestTrackedHead || DeclaresBodyLength(m_head)) return 1;
    --m_begin;  // the blank line's '\r' comes after the added line
    m_injection = "Content-Length: 0\r\n";
    m_injected = 1;
    *ptr = m_injection[0];
    return 1;
  }

  static bool DeclaresBodyLength(const std::string& head) {
    std::string lower(head.size(), '\0');
    std::transform(head.begin(), head.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("\r\ncontent-length:") != std::string::npos ||
           lower.find("\r\ntransfer-encoding:") != std::string::npos;
  }

 public:
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    const int most = static_cast<int>(std::min<size_t>(size, 1 << 20));
    return Transfer([&] {
      return m_ssl ? static_cast<ssize_t>(SSL_write(m_ssl, ptr, most))
                   : send(m_fd, ptr, size, MSG_NOSIGNAL);
    }, POLLOUT, Clock::now() + std::chrono::milliseconds(m_limits.writeMs));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = SocketAddress(m_fd, getpeername, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = SocketAddress(m_fd, getsockname, &port);
  }
  socket_t socket() const override { return m_fd; }

 private:
  ssize_t Broken() {
    m_broken = true;
    return -1;
  }

  // Waits for events until deadline, in slices that notice a stop.
  bool Wait(short events, Clock::time_point deadline) const {
    for (;;) {
      if (m_stopping) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd one{m_fd, events, 0};
      const int ready = poll(&one, 1, static_cast<int>(std::min<long>(left, kSliceMs)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // Repeats io (a TLS or a socket call) until it moves bytes, waiting for what it needs (under
  // TLS a read may need to write, and a write to read); -1 when the connection failed or closed,
  // the deadline passed or the server stops.
  ssize_t Transfer(const std::function<ssize_t()>& io, short events, Clock::time_point deadline) {
    for (;;) {
      if (m_stopping || m_broken) return Broken();
      const ssize_t n = io();
      if (n > 0) return n;
      short wanted = events;
      if (m_ssl) {
        const int error = SSL_get_error(m_ssl, static_cast<int>(n));
        if (error == SSL_ERROR_WANT_READ) wanted = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE) wanted = POLLOUT;
        else return Broken();
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return Broken();
      }
      if (!Wait(wanted, deadline)) return Broken();
    }
  }

  const int m_fd;
  SSL* const m_ssl;
  const ConnectionLimits& m_limits;
  const std::atomic<bool>& m_stopping;
  Clock::time_point m_deadline = Clock::now();
  bool m_broken = false;
  char m_buffer[4096];
  size_t m_begin = 0, m_end = 0;
  // The head of the request being read, while it is read (up to the blank line).
  static constexpr size_t kLongestTrackedHead = 64 * 1024;
  bool m_inHead = false;
  std::string m_head;
  std::string m_injection;
  size_t m_injected = 0;
};

// The answer to a connection over its address's bound, sent without reading its request.
void RefuseBusy(int fd, int bound) {
  const std::string body = "{\"error\": \"this client address already holds " +
                           std::to_string(bound) + " connections; close one first.\"}";
  const std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits, SSL_CTX* tls)
    : m_limits(limits), m_tls(tls) {}

bool GuardedServer::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int& open = m_open[address];
  if (open >= m_limits.perAddress) return false;
  ++open;
  return true;
}

void GuardedServer::Leave(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (--m_open[address] <= 0) m_open.erase(address);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const std::string address = SocketAddress(sock, getpeername, nullptr);
  if (!Admit(address)) {
    if (!m_tls) RefuseBusy(sock, m_limits.perAddress);
    close(sock);
    return false;
  }
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(m_tls);
    if (ssl) SSL_set_fd(ssl, sock);
  }
  bool served = false;
  {
    Connection connection(sock, ssl, m_limits, m_stopping);
    if (!m_tls || (ssl && connection.Handshake())) {
      // As httplib's own loop: a bounded number of requests, the last one closing.
      for (size_t count = keep_alive_max_count_; count > 0 && is_running() && !m_stopping;
           --count) {
        const int wait = count == keep_alive_max_count_ ? m_limits.requestMs : m_limits.idleMs;
        if (!connection.AwaitRequest(wait)) break;
        connection.StartRequest();
        bool closed = false;
        served = process_request(connection, count == 1, closed, nullptr);
        if (!served || closed) break;
      }
    }
  }
  if (ssl) {
    if (served) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  Leave(address);
  return served;
}
