// `rheo serve`: connects to the simulator as `play` does, holds it while it runs, and serves the
// control panel and its API until SIGINT or SIGTERM, which stop the output and close the device
// first, then end the server.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <rheo/rheo.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "GuardedServer.h"
#include "Interrupt.h"
#include "PanelApi.h"
#include "PanelControl.h"
#include "PanelPlan.h"
#include "PanelState.h"
#include "RecordFolder.h"
#include "ServeAccess.h"
#include "ServeStateFiles.h"
#include "ShownText.h"
#include "TlsCertificate.h"

namespace {

// Runs the panel server from command line to shutdown. RunServe checks the options first, then
// prepares addresses, record folder, token and TLS, binds the port, and only then connects to the
// device, so a bad option or a taken port ends the command before the device is touched. A
// listener thread answers requests while the main thread prints the URLs, attaches a late device
// and watches for signals. PanelState, PanelControl and PanelPlan are handed to the routes by
// reference, so they must stay alive until that listener is joined.
constexpr const char* kCommand = "serve";
constexpr const char* kDefaultListen = "127.0.0.1:8080";
constexpr int kServerThreads = 16;
constexpr unsigned int kWaitSliceMs = 1000;  // with --wait: one search, then a look at signals

// The whole text is one printf format with kDefaultListen as its single argument, so a literal
// percent sign added here must be doubled.
void PrintHelp() {
  printf("usage: rheo serve [--listen HOST:PORT] [--records DIR] [--port N] [--wait]\n"
         "                  [--tls-cert FILE --tls-key FILE | --insecure-http]\n"
         "       rheo serve --show-url\n"
         "Connects to the simulator (the first one found, or ttyACM<N>), holds it while it runs\n"
         "and serves a control panel for it: open the URL it prints, which carries the access\n"
         "token every API request needs. The panel plays the records of DIR (and nothing outside\n"
         "it), the built-in records and the generated waveforms, runs the test plans of DIR with\n"
         "their checks asked on the page, keeps a log of every output, and shows the device and a\n"
         "live 12-lead view of what it plays. Ctrl-C or SIGTERM stops the output and closes the\n"
         "device. The token is kept in $XDG_STATE_HOME/rheo/serve-token (mode 0600), so the URL\n"
         "stays the same from run to run; --show-url prints the URL of the running panel.\n"
         "  --listen HOST:PORT  the address to serve on (default %s: this machine only;\n"
         "                      port 0 picks a free one); off loopback the panel is served\n"
         "                      over HTTPS\n"
         "  --records DIR       the folder of the records the panel may play\n"
         "  --port N|PATH       the simulator's node ttyACM<N>, or a link to it\n"
         "  --wait              serve at once and wait for the simulator, rather than end when\n"
         "                      none answers within 5 s\n"
         "  --tls-cert FILE     HTTPS with this certificate (PEM) and --tls-key FILE its key;\n"
         "                      without them, off loopback, a self-signed certificate made at\n"
         "                      the first start and kept in $XDG_STATE_HOME/rheo/\n"
         "  --insecure-http     plain HTTP off loopback: the token crosses the network in clear\n"
         "  --show-url          print the URL of the panel running for this user, and exit\n"
         "The API is described in docs/serve.md.\n",
         kDefaultListen);
}

// "HOST:PORT", "[V6]:PORT" or ":PORT"; false with a sentence.
bool ReadListen(const std::string& text, std::string& host, int& port, std::string& error) {
  // The last colon separates the port, which leaves those of an IPv6 address in the host:
  // "[::1]:8080" gives the port 8080 and the host "[::1]".
  const size_t colon = text.rfind(':');
  long number = -1;
  if (colon == std::string::npos || !ReadWholeNumber(text.substr(colon + 1), number) ||
      number < 0 || number > 65535) {
    error = "--listen expects HOST:PORT with a port from 0 to 65535, not '" + text + "'.";
    return false;
  }
  host = text.substr(0, colon);
  // The brackets go because getaddrinfo and the bind take the bare address; UrlHost puts them back
  // for URLs.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  port = static_cast<int>(number);
  return true;
}

// Gives an empty text for a family other than IPv4 and IPv6; INET6_ADDRSTRLEN is large enough for
// both.
std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

bool IsLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

// What the server will listen on: the host's addresses (every interface's for 0.0.0.0 and ::),
// and whether all of them are loopback. False when the host cannot be resolved.
bool ServedAddresses(const std::string& host, std::vector<std::string>& addresses, bool& loopback) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const bool wildcard = host == "0.0.0.0" || host == "::";
  // A wildcard is reachable from other machines, so it never counts as loopback, and TlsFor then
  // asks for TLS unless --insecure-http is given.
  loopback = !wildcard;
  // httplib binds the first address found.
  if (!wildcard) {
    addresses.push_back(AddressText(found->ai_addr));
    loopback = IsLoopbackAddress(found->ai_addr);
  }
  freeaddrinfo(found);
  if (!wildcard) return true;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return true;
  // Loopback first: the address printed first is the one to open on this machine.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
      const sockaddr* address = entry->ifa_addr;
      // An interface without an address has a null ifa_addr.
      if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        continue;
      if (address->sa_family == AF_INET6 && host != "::") continue;
      // Pass 0 keeps the loopback addresses and pass 1 the others, so no entry is added in both.
      if (IsLoopbackAddress(address) != (pass == 0)) continue;
      if (address->sa_family == AF_INET6 &&
          IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr))
        continue;  // would need its interface named in the URL
      addresses.push_back(AddressText(address));
    }
  }
  freeifaddrs(interfaces);
  return true;
}

// A colon can only come from an IPv6 address here, and a URL needs brackets around it to tell its
// colons from the one before the port: "::1" becomes "[::1]".
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The TLS context the options ask for: the files given, or off loopback the kept self-signed
// pair; null without TLS (and error empty), or null with a sentence.
SSL_CTX* TlsFor(const CommandLine& line, bool loopback, const std::vector<std::string>& addresses,
                std::string& error) {
  std::string cert, key;
  if (line.Has("--tls-cert")) {
    // RunServe has already refused one of the two options without the other, so at() finds both
    // values.
    cert = line.values.at("--tls-cert");
    key = line.values.at("--tls-key");
  } else if (loopback || line.Has("--insecure-http")) {
    return nullptr;
  } else {
    // The names go into a newly made certificate, so that a browser can match it against any of
    // the printed URLs or localhost.
    std::vector<std::string> names = addresses;
    names.push_back("localhost");
    bool made = false;
    if (!KeptCertificate(names, cert, key, made, error)) return nullptr;
    fprintf(stderr, "rheo serve: %s the self-signed certificate %s\n",
            made ? "made" : "serving with", cert.c_str());
  }
  // From here on a null result comes with a sentence in error, which is how the caller tells a
  // failure from serving without TLS.
  SSL_CTX* context = MakeTlsContext(cert, key, error);
  if (context != nullptr)
    fprintf(stderr, "rheo serve: HTTPS with the certificate %s; check that the browser shows "
                    "this fingerprint before giving it the token.\n",
            CertificateFingerprint(cert).c_str());
  return context;
}

}  // namespace

// Returns 0 for --help and --show-url, a failure code when the start fails, and 128 plus the
// signal number after a run that a signal ended.
int RunServe(int argc, char** argv) {
  CommandLine line;
  std::string error;
  const std::vector<OptionRule> rules = {{"--listen", true},   {"--records", true},
                                         {"--port", true},     {"--tls-cert", true},
                                         {"--tls-key", true},  {"--insecure-http", false},
                                         {"--show-url", false},  {"--wait", false}};
  if (!SplitCommandLine(argc, argv, rules, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (!line.positional.empty())
    return Fail(kCommand, "takes no SOURCE; sources are picked on the page.", kExitUsage);
  // Answered from the kept file alone, before a token is made, a port bound or the device touched,
  // so it can run beside the server it asks about.
  if (line.Has("--show-url")) {
    std::string url;
    if (!ReadServeUrl(url, error)) return Fail(kCommand, error);
    printf("%s\n", url.c_str());
    return 0;
  }
  // Has() differs only when exactly one of the two was given.
  if (line.Has("--tls-cert") != line.Has("--tls-key"))
    return Fail(kCommand, "--tls-cert and --tls-key go together.", kExitUsage);
  if (line.Has("--tls-cert") && line.Has("--insecure-http"))
    return Fail(kCommand, "--insecure-http and --tls-cert exclude each other.", kExitUsage);
  long port = -1;
  if (!GetPort(line, port, error)) return Fail(kCommand, error, kExitUsage);
  std::string listenHost;
  int listenPort = 0;
  if (!ReadListen(line.Has("--listen") ? line.values["--listen"] : kDefaultListen, listenHost,
                  listenPort, error))
    return Fail(kCommand, error, kExitUsage);
  std::vector<std::string> addresses;
  bool loopback = true;
  if (!ServedAddresses(listenHost, addresses, loopback))
    return Fail(kCommand, "cannot resolve " + listenHost + " (--listen).", kExitUsage);
  RecordFolder folder;
  if (!folder.Open(line.Has("--records") ? line.values["--records"] : "", error))
    return Fail(kCommand, error, kExitUsage);
  PanelAccess access;
  access.listenHost = listenHost;
  if (!LoadOrMakeToken(access.token, error)) return Fail(kCommand, error);
  SSL_CTX* tls = TlsFor(line, loopback, addresses, error);
  // A null context alone means plain HTTP. The test relies on error being empty beforehand, which
  // LoadOrMakeToken ensures on success: ReadKeptLine clears it.
  if (tls == nullptr && !error.empty()) return Fail(kCommand, error);
  // Declared before the server and therefore destroyed after it, so the context outlives the
  // server that uses it; for a null pointer the deleter is not called.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tlsKept(tls, SSL_CTX_free);
  access.tls = tls != nullptr;

  // Set up ahead of the listener thread and the device connection, so that a signal during the
  // rest of the start is noticed.
  InterruptWatch interrupt;
  if (!interrupt.Ok()) return Fail(kCommand, "cannot watch for Ctrl-C.");
  // A browser that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  GuardedServer server(ConnectionLimits{}, tls);
  // The server takes ownership of the pool and deletes it, hence the bare new.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Request bodies are limited to 65536 bytes; httplib answers a larger one with an error instead
  // of handing it to a route.
  server.set_payload_max_length(64 * 1024);
  // Kept for the error message, since listenPort becomes -1 when the bind fails.
  const int askedPort = listenPort;
  // With port 0 the system picks a free port and the call returns it; the URLs and the Host check
  // need that number, not the 0.
  if (listenPort == 0)
    listenPort = server.bind_to_any_port(listenHost);
  else if (!server.bind_to_port(listenHost, listenPort))
    listenPort = -1;
  if (listenPort <= 0)
    return Fail(kCommand, "cannot listen on " + UrlHost(listenHost) + ":" +
                              std::to_string(askedPort) + ": " + strerror(errno) +
                              " (is the port in use?).");
  // Must be set before InstallPanelRoutes receives access; with port 0 the number is known only
  // after the bind.
  access.port = listenPort;

  // The state outlives the library's last callback, which may come until the library is freed.
  PanelState state;
  DeviceSession session;
  const bool wait = line.Has("--wait");
  // Without --wait a missing device ends the command here, before any URL is printed. With it, the
  // connection is left to the loop below.
  if (!wait && !session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  // A signal that came while connecting ends the command before the routes and the listener exist:
  // SIGINT (2) gives 130, SIGTERM (15) gives 143.
  if (interrupt.Signal() != 0) return 128 + interrupt.Signal();
  int status = 0;
  {
    // The plan refers to the control, and both to the state. This block destroys them in reverse
    // order, before the session and the state.
    PanelControl control(state, folder);
    bool attached = !wait;
    if (attached) control.Attach(session.NodePath());
    PanelPlan plan(state, control, folder);
    InstallPanelRoutes(server, state, control, plan, folder, access);
    // Lets the wait below end if listen_after_bind returns at once; is_running() alone might then
    // never become true.
    std::atomic<bool> listenerEnded{false};
    std::thread listener([&server, &listenerEnded] {
      server.listen_after_bind();
      listenerEnded.store(true);
    });
    // A stop before the listener runs would be lost (it would then accept forever), and a
    // SIGTERM may come as soon as the URL is out: the URL waits for the listener.
    while (!server.is_running() && !listenerEnded.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string scheme = access.tls ? "https" : "http";
    for (size_t n = 0; n < addresses.size(); ++n) {
      // The token travels in the query, where RequestToken looks first, so opening the printed URL
      // is enough to present it.
      const std::string url = scheme + "://" + UrlHost(addresses[n]) + ":" +
                              std::to_string(listenPort) + "/?token=" + access.token;
      // Before a device is attached there is no serial number or node to show.
      if (n == 0 && !attached)
        printf("rheo serve: waiting for a simulator, on %s\n", url.c_str());
      else if (n == 0)
        printf("rheo serve: %s (%s) on %s\n", ShownText(state.Device().serialNumber).c_str(),
               ShownText(session.NodePath()).c_str(), url.c_str());
      else
        printf("rheo serve: also on %s\n", url.c_str());
      // --show-url gives the first address's.
      if (n == 0 && !SaveServeUrl(url, error))
        fprintf(stderr, "rheo serve: --show-url will not know this panel: %s\n", error.c_str());
    }
    // Into a pipe or a log, stdout is buffered in full, and the URL would otherwise not appear
    // while the server runs.
    fflush(stdout);
    if (!loopback && !access.tls)
      fprintf(stderr, "rheo serve: warning: plain HTTP off loopback (--insecure-http): the access "
                      "token and all the panel shows cross the network in clear; leave the "
                      "option out to serve HTTPS.\n");
    // attached never goes back to false: after the first connection the loop only waits for a
    // signal.
    while (interrupt.Signal() == 0) {
      if (attached) {
        interrupt.Wait(1000);
      } else if (session.Connect(static_cast<int>(port), kWaitSliceMs, error)) {
        control.Attach(session.NodePath());
        attached = true;
        fprintf(stderr, "rheo serve: %s (%s) connected\n",
                ShownText(state.Device().serialNumber).c_str(),
                ShownText(session.NodePath()).c_str());
      } else {
        interrupt.Wait(200);  // a missing device folder refuses at once
      }
    }
    // The signal is non-zero once the loop has ended, so a stopped server reports 130 or 143, not
    // 0.
    status = 128 + interrupt.Signal();
    // The device first: no slow client may keep it playing.
    state.Shutdown();
    // Removed early in the stop, so --show-url no longer gives the URL of a server that is going
    // away.
    RemoveServeUrl();
    // The plan closes before the control it refers to, and the control before the session frees
    // the device.
    plan.Close();
    control.Close();
    session.Free();
    server.BeginStop();
    server.stop();
    // The thread must be joined before it and the objects its routes use go out of scope;
    // destroying a joinable std::thread ends the program.
    listener.join();
  }
  fprintf(stderr, "rheo serve: stopped; the output is stopped and the device closed.\n");
  return status;
}
