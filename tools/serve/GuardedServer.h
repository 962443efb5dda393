// httplib's server with the connection handling a bench needs against slow or hostile clients:
// a whole request (headers and body) must arrive within a few seconds, not merely one byte every
// read timeout; one client address holds only so many connections; TLS when a context is given;
// and a stop that makes every read and write in progress give up at once, so that the server
// drains within a fraction of a second.
#ifndef RHEO_SERVE_GUARDED_SERVER_H
#define RHEO_SERVE_GUARDED_SERVER_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

struct ConnectionLimits {
  int requestMs = 5000;       // for the headers and body of one request
  int idleMs = 5000;          // between the requests of a kept-alive connection
  int writeMs = 5000;         // for one write to make progress
  int perAddress = 12;        // open connections of one client address (of 16 server threads)
};

class GuardedServer : public httplib::Server {
 public:
  // tls: the context of an HTTPS server (kept by the caller), null for plain HTTP.
  GuardedServer(const ConnectionLimits& limits, SSL_CTX* tls);

  // Ends reads and writes in progress within one poll slice; call before stop().
  void BeginStop() { m_stopping = true; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool Admit(const std::string& address);
  void Leave(const std::string& address);

  const ConnectionLimits m_limits;
  SSL_CTX* const m_tls;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;  // guards m_open; taken alone
  std::map<std::string, int> m_open;  // open connections by client address
};

#endif  // RHEO_SERVE_GUARDED_SERVER_H
