/*
 * Runs the simulator as a child whose standard output comes back through a pipe. Start spawns it
 * and blocks until a whole line has arrived; Stop asks it to end and judges its exit status. m_pid
 * is above 0 only while a child is left to reap, and the destructor kills and reaps one that
 * remains, which covers a Start that failed after the spawn.
 */
#include "DevsimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

DevsimProcess::~DevsimProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
}

bool DevsimProcess::Start(const std::string& binary, const std::vector<std::string>& args,
                          int timeoutMs, std::string& error) {
  int out[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
  // descriptor 1 does not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the write end still open here, read would never see end of file when the child exits
  // early.
  close(out[1]);
  m_out = out[0];
  // posix_spawn returns the error number, so errno is not consulted.
  if (spawned != 0) {
    m_pid = -1;
    error = "cannot start " + binary + ": " + std::strerror(spawned);
    return false;
  }

  std::string line;
  // One deadline spans all reads, so a line arriving in pieces cannot stretch the wait.
  const long long giveUp = NowMs() + timeoutMs;
  while (line.find('\n') == std::string::npos) {
    const long long left = giveUp - NowMs();
    pollfd fd{m_out, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
      error = binary + " did not get ready within " + std::to_string(timeoutMs) + " ms";
      return false;
    }
    char buffer[256];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n <= 0) {
      error = binary + " exited before it was ready";
      return false;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  if (line.rfind("ready ", 0) != 0) {
    error = binary + " printed \"" + line.substr(0, line.find('\n')) + "\" instead of ready";
    return false;
  }
  return true;
}

bool DevsimProcess::Stop(int timeoutMs, std::string& error) {
  if (m_pid <= 0) {
    error = "the simulator is not running";
    return false;
  }
  kill(m_pid, SIGTERM);
  const long long giveUp = NowMs() + timeoutMs;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (NowMs() >= giveUp) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      m_pid = -1;
      error = "the simulator did not end within " + std::to_string(timeoutMs) + " ms of SIGTERM";
      return false;
    }
    usleep(20000);
  }
  // Once reaped, the process number may be reused; -1 keeps the destructor from killing a
  // stranger.
  m_pid = -1;
  // This is the raw wait status: on Linux an exit code of 1 is reported as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "the simulator ended with status " + std::to_string(status);
    return false;
  }
  return true;
}
