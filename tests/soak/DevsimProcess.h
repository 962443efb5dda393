// The virtual simulator as a process of its own (the rheo-devsim binary), so that the soak host's
// resident memory is the library's alone and the device side cannot share its faults.
#ifndef RHEO_SOAK_DEVSIM_PROCESS_H
#define RHEO_SOAK_DEVSIM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class DevsimProcess {
 public:
  DevsimProcess() = default;
  ~DevsimProcess();  // kills a child still running
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  // Starts binary with args and waits up to timeoutMs for its "ready <node>" line. False with a
  // sentence in error when it cannot start, exits, or never gets ready.
  bool Start(const std::string& binary, const std::vector<std::string>& args, int timeoutMs,
             std::string& error);
  // SIGTERM, then waits (SIGKILL after timeoutMs). True when it exited with 0, which is when it
  // has written its summary.
  bool Stop(int timeoutMs, std::string& error);

 private:
  pid_t m_pid = -1;
  int m_out = -1;  // its standard output
};

#endif  // RHEO_SOAK_DEVSIM_PROCESS_H
