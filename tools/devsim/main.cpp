// rheo-devsim: the command line around VirtualSimulator. Parses the options strictly, starts the
// simulator, announces the node and runs until SIGTERM or SIGINT; SIGUSR1/SIGUSR2 unplug/replug.
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "VirtualSimulator.h"

namespace {

constexpr const char* kUsage =
    "usage: rheo-devsim [--dir DIR] [--port N] [--dac 12|16] [--block HEX128 | --no-block]\n"
    "                   [--model-info TEXT19] [--model-info-length N]\n"
    "                   [--ident HEX] [--silent] [--link-id N]\n"
    "                   [--speed F] [--buffer-packets N] [--delay-report MS] [--status-report MS]\n"
    "                   [--unplug-after S] [--replug-after S]\n"
    "                   [--block-reply-length N] [--silent-after-identify]\n"
    "                   [--stop-requests-after N] [--request HEX] [--garble-every-request N]\n"
    "                   [--flood-requests MS] [--repeat-request MS]\n"
    "                   [--reply-delay MS] [--request-delay MS] [--reply-chunk N]\n"
    "                   [--capture FILE] [--summary FILE]\n"
    "Opens a pseudo-terminal linked as DIR/ttyACM<N> (DIR defaults to $RHEO_DEV_DIR, else /dev)\n"
    "that answers like the ECG simulator, prints \"ready <node>\" and runs until SIGTERM/SIGINT.\n"
    "SIGUSR1 unplugs the device at once, SIGUSR2 plugs it back in.\n";

// Thrown by Reject from any depth of the parsing and caught in main, around ParseOptions alone;
// the message is printed to stderr and the process ends with status 2.
struct UsageError {
  std::string message;
};

[[noreturn]] void Reject(const std::string& message) { throw UsageError{message}; }

// Reads text as a whole number within low and high, both ends included, and throws UsageError for
// anything else. The first character has to be a digit, which shuts out the blanks and signs that
// strtol itself would accept: " 5", "+5" and "-5" are all refused.
long ParseInteger(std::string_view option, const std::string& text, long low, long high,
                  bool allowHex = false) {
  // With allowHex a 0x prefix selects base 16, so "0x1F" gives 31. The bare "0x" is too short for
  // that and is read in base 10, where strtol stops at the x and the check below refuses it. Base
  // 10 is given outright, so "010" is ten and not octal.
  const bool hex = allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old value left
  // here would make a good number look bad.
  errno = 0;
  const long value = text.empty() || (!hex && !std::isdigit(static_cast<unsigned char>(text[0])))
                         ? 0
                         : std::strtol(text.c_str(), &end, hex ? 16 : 10);
  // end is still null when strtol was not called, so it has to be tested before it is
  // dereferenced. A character left over, as in "12x", leaves end short of the terminator.
  if (!end || *end != '\0' || errno != 0 || value < low || value > high)
    Reject(std::string(option) + " expects a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not \"" + text + "\".");
  return value;
}

// Prints the bounds in ParseNumber's message in short form: 0.001 and 86400, where std::to_string
// would write 0.001000 and 86400.000000.
std::string Format(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The counterpart of ParseInteger for fractions. Demanding a digit or a dot first keeps out signs,
// blanks and the words "inf" and "nan" that strtod understands, while "1e3" passes as 1000. A lone
// "." gets past that test, but strtod converts nothing, leaves end on the dot and so the text is
// refused.
double ParseNumber(std::string_view option, const std::string& text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  const bool numeric =
      !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.');
  const double value = numeric ? std::strtod(text.c_str(), &end) : NAN;
  if (!end || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
    Reject(std::string(option) + " expects a number from " + Format(low) + " to " + Format(high) +
           ", not \"" + text + "\".");
  return value;
}

// Turns pairs of digits into bytes, high half first: "A5" becomes 10 * 16 + 5 = 165. The limits
// count bytes, the message counts digits.
std::vector<uint8_t> ParseHex(std::string_view option, const std::string& text, size_t minBytes,
                              size_t maxBytes) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  // The length is settled before the loop, so text[i + 1] exists for every i the loop reaches.
  bool ok = text.size() % 2 == 0 && text.size() / 2 >= minBytes && text.size() / 2 <= maxBytes;
  for (size_t i = 0; ok && i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    // A bad digit still pushes one meaningless byte, but ok then ends the loop and Reject throws,
    // so that vector is not returned.
    ok = hi >= 0 && lo >= 0;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (!ok) {
    const std::string size = minBytes == maxBytes
                                 ? std::to_string(2 * minBytes)
                                 : std::to_string(2 * minBytes) + " to " + std::to_string(2 * maxBytes);
    Reject(std::string(option) + " expects " + size + " hexadecimal digits, not \"" + text + "\".");
  }
  return bytes;
}

// Goes through the arguments from left to right; an option given twice keeps its later value.
// --help returns at once: what follows it is not checked, but a fault before it has already been
// thrown.
devsim::Options ParseOptions(int argc, char** argv, bool* help) {
  devsim::Options options;
  options.keepPlayedFrames = 0;  // only in-process users read them; --capture has them all
  // Read before the arguments, so that --dir overrides it. An empty variable counts as unset.
  if (const char* dir = std::getenv("RHEO_DEV_DIR"); dir && *dir) options.dir = dir;
  bool blockGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Moves i on to the value, so the loop continues behind it. The next argument is taken
    // whatever it looks like, even when it starts with "--". option is a copy made before i moves,
    // so the messages still name the option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Reject(option + " needs a value.");
      return argv[++i];
    };
    auto path = [&]() {
      std::string text = value();
      if (text.empty()) Reject(option + " needs a non-empty path.");
      return text;
    };
    if (option == "--help" || option == "-h") {
      *help = true;
      return options;
    } else if (option == "--dir") {
      options.dir = path();
    } else if (option == "--port") {
      options.port = static_cast<int>(ParseInteger(option, value(), 0, 127));
    } else if (option == "--dac") {
      const std::string text = value();
      // Comparing the text itself refuses spellings such as "012", and leaves std::stoi nothing it
      // could throw on.
      if (text != "12" && text != "16") Reject("--dac expects 12 or 16, not \"" + text + "\".");
      options.dacBits = std::stoi(text);
    } else if (option == "--block") {
      options.block = ParseHex(option, value(), 64, 64);
      blockGiven = true;
    } else if (option == "--no-block") {
      options.noBlock = true;
    } else if (option == "--model-info") {
      options.modelInfo = value();
      // size() counts bytes, so a character that takes several bytes in UTF-8 uses up several of
      // the 19.
      if (options.modelInfo.size() != 19)
        Reject("--model-info expects exactly 19 characters, not \"" + options.modelInfo + "\".");
    } else if (option == "--model-info-length") {
      options.modelInfoLength = static_cast<int>(ParseInteger(option, value(), 1, 19));
    } else if (option == "--ident") {
      options.ident = ParseHex(option, value(), 1, 64);
    } else if (option == "--silent") {
      options.silent = true;
    } else if (option == "--link-id") {
      options.linkId = static_cast<int>(ParseInteger(option, value(), 0, 255, true));
    } else if (option == "--speed") {
      options.speed = ParseNumber(option, value(), 0.001, 1000);
    } else if (option == "--buffer-packets") {
      options.bufferPackets = static_cast<int>(ParseInteger(option, value(), 1, 64));
    } else if (option == "--delay-report") {
      options.delayReportMs = static_cast<int>(ParseInteger(option, value(), 0, 3600000));
    } else if (option == "--status-report") {
      options.statusReportMs = static_cast<int>(ParseInteger(option, value(), 0, 3600000));
    } else if (option == "--unplug-after") {
      options.unplugAfterS = ParseNumber(option, value(), 0, 86400);
    } else if (option == "--replug-after") {
      options.replugAfterS = ParseNumber(option, value(), 0, 86400);
    } else if (option == "--block-reply-length") {
      options.blockReplyLength = static_cast<int>(ParseInteger(option, value(), 0, 64));
    } else if (option == "--silent-after-identify") {
      options.silentAfterIdentify = true;
    } else if (option == "--stop-requests-after") {
      options.stopRequestsAfterPackets = static_cast<int>(ParseInteger(option, value(), 0, 1000000000));
    } else if (option == "--request") {
      options.requestBytes = ParseHex(option, value(), 1, 8);
    } else if (option == "--garble-every-request") {
      options.garbleEveryRequest = static_cast<int>(ParseInteger(option, value(), 1, 1000000));
    } else if (option == "--flood-requests") {
      options.floodRequestsMs = static_cast<int>(ParseInteger(option, value(), 1, 3600000));
    } else if (option == "--repeat-request") {
      options.requestRepeatMs = static_cast<int>(ParseInteger(option, value(), 0, 3600000));
    } else if (option == "--reply-delay") {
      options.replyDelayMs = static_cast<int>(ParseInteger(option, value(), 0, 3600000));
    } else if (option == "--request-delay") {
      options.requestDelayMs = static_cast<int>(ParseInteger(option, value(), 0, 3600000));
    } else if (option == "--reply-chunk") {
      options.replyChunkBytes = static_cast<int>(ParseInteger(option, value(), 1, 65536));
    } else if (option == "--capture") {
      options.capturePath = path();
    } else if (option == "--summary") {
      options.summaryPath = path();
    } else {
      Reject("unknown option \"" + option + "\" (see --help).");
    }
  }
  // Tested after the loop, so the order in which the two were given does not matter.
  if (blockGiven && options.noBlock) Reject("--block and --no-block exclude each other.");
  return options;
}

}  // namespace

// Exit status: 0 after --help or an ordinary stop, 1 when the simulator cannot start, 2 for a bad
// command line.
int main(int argc, char** argv) {
  devsim::Options options;
  bool help = false;
  try {
    options = ParseOptions(argc, argv, &help);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "rheo-devsim: %s\n", e.message.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Blocked before any thread exists, so only sigwait below ever takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  // Threads started from here on inherit this mask. A signal that arrives while Start is still
  // running stays pending until sigwait collects it, so an early SIGTERM is not lost.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  devsim::VirtualSimulator simulator(options);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "rheo-devsim: %s\n", error.c_str());
    return 1;
  }
  // Printed after Start has succeeded, so a script can wait for this line before it opens the
  // node. The flush is needed because stdout is block-buffered when it is a pipe, and the line
  // would otherwise sit in the buffer.
  std::printf("ready %s\n", simulator.NodePath().c_str());
  std::fflush(stdout);

  // SIGUSR1 pulls the cable, SIGUSR2 plugs it back in: a test or an operator chooses the moment
  // instead of racing a schedule that starts before the host is up.
  for (;;) {
    int signal = 0;
    // Signals are handled one at a time on this thread, so Unplug, Replug and Stop do not overlap
    // here. Ordinary signals do not queue: a second SIGUSR1 sent while one is still pending merges
    // with it.
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGUSR1) {
      simulator.Unplug();
    } else if (signal == SIGUSR2) {
      simulator.Replug();
    } else {
      // The set holds four signals, so this is SIGTERM or SIGINT.
      break;
    }
  }
  simulator.Stop();
  return 0;
}
