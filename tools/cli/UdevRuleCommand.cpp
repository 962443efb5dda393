// `rheo udev-rule`: prints the udev rule of the connected simulator, or installs it and has udev
// apply it. The rule is made from sysfs alone, so it works before the user may open the node.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "UdevRule.h"

extern char** environ;

namespace {

constexpr const char* kCommand = "udev-rule";
constexpr const char* kRulesName = "60-rheo.rules";

void PrintHelp() {
  printf("usage: rheo udev-rule [--port N|PATH] [--install]\n"
         "Prints a udev rule for the simulator on ttyACM<N> (default: the only ttyACM device),\n"
         "made from the USB vendor and product ids and serial string sysfs shows for it: the\n"
         "node goes to the group plugdev and the desktop user, ModemManager leaves it alone, and\n"
         "it gets the stable link /dev/rheo/by-serial/SERIAL (usable as --port). With --install\n"
         "(as root) the rule is added to /etc/udev/rules.d/%s, replacing an earlier one for\n"
         "the same serial and keeping those of other simulators, and udev applies it at once.\n",
         kRulesName);
}

// The fixed locations, movable for tests like the library's (read with secure_getenv).
std::string Location(const char* variable, const char* fallback) {
  const char* value = secure_getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Runs udevadm with arguments, no shell; false with a sentence in error.
bool RunUdevadm(std::vector<std::string> arguments, std::string& error) {
  const std::string program = Location("RHEO_UDEVADM", "udevadm");
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    error = "cannot run " + program + ": " + strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "'" + program + " " + arguments[1] + "' failed";
    return false;
  }
  return true;
}

// The one simulator to describe: the port asked for, else the only ttyACM node sysfs knows.
bool ChoosePort(const std::string& sysDir, long& port, std::string& error) {
  if (port >= 0) return true;
  const std::vector<int> ports = AcmPortsInSysfs(sysDir);
  if (ports.empty()) {
    error = "sysfs (" + sysDir + "/class/tty) has no ttyACM device: is the simulator plugged "
            "in? 'dmesg' shows what the system made of it.";
    return false;
  }
  if (ports.size() > 1) {
    error = "there are several ttyACM devices:";
    for (int n : ports) {
      UsbIdentity identity;
      std::string why;
      error += " ttyACM" + std::to_string(n);
      if (ReadUsbIdentity(sysDir, n, identity, why))
        error += " (" + identity.vendor + ":" + identity.product + ", serial " +
                 identity.serial + ")";
    }
    error += "; choose one with --port N, and run it again for each simulator.";
    return false;
  }
  port = ports[0];
  return true;
}

}  // namespace

int RunUdevRule(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--port", true}, {"--install", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long port = -1;
  if (!GetPort(line, port, error)) return Fail(kCommand, error, kExitUsage);
  if (!line.positional.empty())
    return Fail(kCommand, "takes no argument '" + line.positional[0] + "'.", kExitUsage);

  const std::string sysDir = Location("RHEO_SYS_DIR", "/sys");
  UsbIdentity identity;
  if (!ChoosePort(sysDir, port, error) ||
      !ReadUsbIdentity(sysDir, static_cast<int>(port), identity, error))
    return Fail(kCommand, error);

  if (!line.Has("--install")) {
    printf("%s", MergeUdevRules("", identity).c_str());
    return 0;
  }
  const std::string path = Location("RHEO_UDEV_RULES_DIR", "/etc/udev/rules.d") + "/" + kRulesName;
  std::string oldText;
  if (!ReadRulesFile(path, oldText, error) ||
      !ReplaceRulesFile(path, MergeUdevRules(oldText, identity), error))
    return Fail(kCommand, error);
  printf("wrote %s: %s\n", path.c_str(), UdevRuleLine(identity).c_str());
  // Reload, then replay the node's event so that group, tags and link apply without a replug.
  const std::string device = sysDir + "/class/tty/ttyACM" + std::to_string(identity.port);
  if (!RunUdevadm({"control", "--reload"}, error) ||
      !RunUdevadm({"trigger", "--action=change", device}, error))
    return Fail(kCommand, error + "; the rule takes effect when the simulator is plugged in again.");
  printf("udev reloaded: the simulator is /dev/rheo/by-serial/%s, group plugdev.\n",
         identity.serial.c_str());
  return 0;
}
