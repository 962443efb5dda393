// `rheo serve`: connects to the simulator as `play` does, holds it while it runs, and serves the
// control panel and its API until SIGINT or SIGTERM, which stop the output, close the device and
// end the server.
#include <httplib.h>
#include <rheo/rheo.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "Interrupt.h"
#include "PanelApi.h"
#include "PanelControl.h"
#include "PanelState.h"
#include "RecordFolder.h"
#include "ServeAccess.h"

namespace {

constexpr const char* kCommand = "serve";
constexpr const char* kDefaultListen = "127.0.0.1:8080";
// The library keeps a connection on one worker until it closes, so this is also the number of
// connections served at once; further ones wait in the queue.
constexpr int kServerThreads = 16;

void PrintHelp() {
  printf("usage: rheo serve [--listen HOST:PORT] [--records DIR] [--port N]\n"
         "Connects to the simulator (the first one found, or ttyACM<N>), holds it while it runs\n"
         "and serves a control panel for it: open the URL it prints, which carries the access\n"
         "token every API request needs. The panel plays the records of DIR (and nothing outside\n"
         "it), the built-in records and the generated waveforms, and shows the device and a live\n"
         "12-lead view of what it plays. Ctrl-C stops the output and closes the device.\n"
         "  --listen HOST:PORT  the address to serve on (default %s: this machine only;\n"
         "                      port 0 picks a free one)\n"
         "  --records DIR       the folder of the records the panel may play\n"
         "  --port N            the simulator's node ttyACM<N>\n"
         "The API is described in docs/serve.md.\n",
         kDefaultListen);
}

// "HOST:PORT", "[V6]:PORT" or ":PORT"; false with a sentence.
bool ReadListen(const std::string& text, std::string& host, int& port, std::string& error) {
  // The last colon splits the text, so the colons inside a bracketed IPv6 address stay with the
  // host: "[::1]:8080" gives host "::1" and port 8080.
  const size_t colon = text.rfind(':');
  long number = -1;
  // The npos test must come first: npos + 1 wraps to 0, so a bare "8080" would otherwise be read
  // as a port with no colon.
  if (colon == std::string::npos || !ReadWholeNumber(text.substr(colon + 1), number) ||
      number < 0 || number > 65535) {
    error = "--listen expects HOST:PORT with a port from 0 to 65535, not '" + text + "'.";
    return false;
  }
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  port = static_cast<int>(number);
  return true;
}

std::string UrlHost(const std::string& host) {
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host == "0.0.0.0" ? "127.0.0.1" : host;
}

}  // namespace

// Goes from cheap checks to held resources: options and folder, token, signal watch, socket, then
// device. A bad option or a busy port therefore fails before the simulator is touched.
int RunServe(int argc, char** argv) {
  CommandLine line;
  std::string error;
  const std::vector<OptionRule> rules = {{"--listen", true}, {"--records", true}, {"--port", true}};
  if (!SplitCommandLine(argc, argv, rules, line, error)) return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (!line.positional.empty())
    return Fail(kCommand, "takes no SOURCE; sources are picked on the page.", kExitUsage);
  // -1 lies outside the accepted 0 to 127, so it cannot be confused with node ttyACM0.
  long port = -1;
  if (!GetWholeNumber(line, "--port", 0, 127, port, error)) return Fail(kCommand, error, kExitUsage);
  std::string listenHost;
  int listenPort = 0;
  if (!ReadListen(line.Has("--listen") ? line.values["--listen"] : kDefaultListen, listenHost,
                  listenPort, error))
    return Fail(kCommand, error, kExitUsage);
  RecordFolder folder;
  if (!folder.Open(line.Has("--records") ? line.values["--records"] : "", error))
    return Fail(kCommand, error, kExitUsage);
  PanelAccess access;
  access.listenHost = listenHost;
  access.token = MakeAccessToken();
  if (access.token.empty()) return Fail(kCommand, "cannot read random bytes for the access token.");

  // Watching starts before Connect, so a Ctrl-C during the connection attempt is picked up by the
  // check right after it.
  InterruptWatch interrupt;
  if (!interrupt.Ok()) return Fail(kCommand, "cannot watch for Ctrl-C.");
  // A browser that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  // The server takes ownership of the pool and deletes it when listening ends.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_payload_max_length(64 * 1024);
  server.set_read_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  // Kept for the error message, since listenPort becomes -1 when binding fails.
  const int askedPort = listenPort;
  if (listenPort == 0)
    listenPort = server.bind_to_any_port(listenHost);
  else if (!server.bind_to_port(listenHost, listenPort))
    listenPort = -1;
  if (listenPort <= 0)
    return Fail(kCommand, "cannot listen on " + UrlHost(listenHost) + ":" +
                              std::to_string(askedPort) + "; is the port in use?");
  // The bound port, not the requested one: with port 0 the Host and Origin checks need the number
  // the system picked.
  access.port = listenPort;

  // The state outlives the library's last callback, which may come until the library is freed.
  PanelState state;
  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  // Shell convention for ending on a signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  if (interrupt.Signal() != 0) return 128 + interrupt.Signal();
  int status = 0;
  {
    PanelControl control(state, folder, session.NodePath());
    // Comes before the URL line below, which prints the serial number held in the state.
    control.ReadDevice();
    InstallPanelRoutes(server, state, control, folder, access);
    // listen_after_bind blocks until stop is called, so it gets its own thread while this one
    // waits for the signal.
    std::thread listener([&server] { server.listen_after_bind(); });
    printf("rheo serve: %s (%s) on http://%s:%d/?token=%s\n",
           state.Device().serialNumber.c_str(), session.NodePath().c_str(),
           UrlHost(listenHost).c_str(), listenPort, access.token.c_str());
    // Stdout is block-buffered when piped, so without the flush the URL could stay unseen while
    // the server runs.
    fflush(stdout);
    while (interrupt.Signal() == 0) interrupt.Wait(1000);
    status = 128 + interrupt.Signal();
    state.Shutdown();
    server.stop();
    // Returns once the workers have finished their requests, so no handler can still be using
    // control when the block destroys it.
    listener.join();
  }  // the control stops the output
  // Must follow the block: control's destructor stops the output and needs the device still open.
  session.Free();
  fprintf(stderr, "rheo serve: stopped; the output is stopped and the device closed.\n");
  return status;
}
