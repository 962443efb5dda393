// The connection of a command to the simulator through the library: connect within a timeout,
// hear about a loss, know the node that was claimed, and free the library on every way out.
#ifndef RHEO_CLI_DEVICE_SESSION_H
#define RHEO_CLI_DEVICE_SESSION_H

#include <string>

constexpr unsigned int kDefaultConnectTimeoutMs = 5000;

class DeviceSession {
 public:
  DeviceSession() = default;
  ~DeviceSession();  // RHEOFree when connected
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // port -1 searches every node. False with a sentence naming where it looked, or, when the lock
  // folder tells, that a port is held by another process or has a lock file that is not a
  // regular file.
  bool Connect(int port, unsigned int timeoutMs, std::string& error);
  // Whether the library has reported the device lost since Connect.
  bool Lost() const;
  // The node claimed (from the port asked for, or from the lock file that holds this process's
  // id); empty when it cannot be told.
  std::string NodePath() const;
  void Free();

 private:
  bool m_connected = false;
  int m_port = -1;
};

struct CommandLine;
// --port as a number 0..127 or as a path to the node or a link to it (/dev/rheo/by-serial/...),
// which the library resolves to its number; port is left alone when the option was not given.
// False with a sentence in error.
bool GetPort(const CommandLine& line, long& port, std::string& error);

// The locations the library uses, read the way it reads them (with the same defaults).
std::string DeviceDirectory();
std::string LockDirectory();
std::string CalibrationDirectory();

// 12 or 16: the DAC width of the connected device, from its model number.
int DacBitsOfConnectedDevice();
// "1.0.5.4" for 0x01000504.
std::string FormatVersion(unsigned int version);

#endif  // RHEO_CLI_DEVICE_SESSION_H
