// Search and claim: open ttyACM<n>, take its lock file, put the terminal in raw mode, quiet a
// device that may still be playing for a host that died, and check the identification reply.
// The lowest-numbered free simulator wins.
#include <aio.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/ConnectRefusal.h"
#include "device/Device.h"
#include "device/Locations.h"
#include "device/PortState.h"
#include "platform/Thread.h"

namespace {

constexpr unsigned int kFailedSearchPauseMs = 1000;

void ConfigureTerminal() {
  CPortTransfer port;
  if (!port.IsOpen()) return;
  termios settings;
  if (tcgetattr(port.Descriptor(), &settings) != 0) return;  // identification decides
  settings.c_iflag |= IGNPAR;
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
  settings.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  settings.c_lflag = 0;
  cfsetospeed(&settings, B115200);
  tcsetattr(port.Descriptor(), TCSANOW, &settings);
}

}  // namespace

bool DeviceConnect(int port, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (FindDevice(port)) return true;
    SleepEx(kFailedSearchPauseMs);
  }
  return false;
}

bool FindDevice(int port) {
  if (port != -1) return DoFindDevice(port);
  // Of a whole search the first port that is there but refused says most; missing nodes least.
  ConnectRefusal first = ConnectRefusal::None;
  std::string firstText;
  for (int n = 0; n <= kMaxPortNumber; ++n) {
    if (DoFindDevice(n)) return true;
    if (first == ConnectRefusal::None && LastConnectRefusal() != ConnectRefusal::NoNode) {
      first = LastConnectRefusal();
      firstText = LastRefusalText();
    }
  }
  if (first != ConnectRefusal::None)
    SetConnectRefusal(first, firstText);
  else
    SetConnectRefusal(ConnectRefusal::NoNode, std::string("no device node ttyACM0 to ttyACM") +
                                                  std::to_string(kMaxPortNumber) + " in " +
                                                  DeviceDirectory());
  return false;
}

bool DoFindDevice(int n) {
  char path[sizeof g_szDevicePath];
  const int length = snprintf(path, sizeof path, "%s/ttyACM%d", DeviceDirectory(), n);
  if (n < 0 || length < 0 || length >= static_cast<int>(sizeof path)) {
    SetConnectRefusal(ConnectRefusal::NoNode, "ttyACM" + std::to_string(n) + ": no such port");
    return false;
  }

  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT)
      SetConnectRefusal(ConnectRefusal::NoNode, std::string(path) + ": no device node");
    else
      SetConnectRefusal(ConnectRefusal::CannotOpen,
                        std::string(path) + ": cannot be opened (" + std::strerror(error) + ")");
    return false;
  }
  if (!AttachPort(fd)) {
    close(fd);
    SetConnectRefusal(ConnectRefusal::CannotOpen, std::string(path) + ": not a serial port");
    return false;
  }
  if (!LockDevice(n)) {
    SetConnectRefusal(ConnectRefusal::PortLocked, LastRefusalText());
    DeviceClose();
    return false;
  }
  DeviceCancelIO();
  ConfigureTerminal();
  DeviceQuiesce();
  if (IsTargetDevice() && PublishClaim(path)) return true;
  SetConnectRefusal(ConnectRefusal::NotIdentified,
                    std::string(path) + ": did not identify itself as the simulator");
  DeviceClose();
  return false;
}

// The whole reply is its header: found anywhere in what arrives within the read timeout.
bool IsTargetDevice() {
  unsigned char reply[sizeof kIdentifyReply] = {};
  return DeviceExchange(&kIdentifyCommand, 1, 0, kIdentifyReply, sizeof kIdentifyReply, reply,
                        sizeof reply) == static_cast<int>(sizeof reply);
}

// The library starts no asynchronous transfers; this only asks the system to drop any that
// another user of the descriptor might have queued. Buffered data is not touched.
void DeviceCancelIO() {
  CPortTransfer port;
  if (port.IsOpen()) aio_cancel(port.Descriptor(), nullptr);
}
