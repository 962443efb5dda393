// `rheo` run as a child process the way a user runs it, its standard output and error collected
// until it exits. Header-only: the binary is the RHEO_CLI_BIN of the test program including it.
#ifndef RHEO_TESTS_CLI_PROCESS_H
#define RHEO_TESTS_CLI_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

struct Result {
  int status = -1;  // exit status; -1 when the child had to be killed or died by a signal
  std::string out, err;
};

// A running `rheo`: its output is collected until it exits.
class Child {
 public:
  // program: another binary to run instead of rheo (setpriv running rheo as another user).
  explicit Child(const std::vector<std::string>& args, const char* program = RHEO_CLI_BIN) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Child() {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      Finish(std::chrono::seconds(5));
    }
  }
  pid_t Pid() const { return m_pid; }
  void Signal(int signo) { kill(m_pid, signo); }

  // Reads both pipes until the child exits (killed after timeout).
  Result Finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Result result;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    for (;;) {
      pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
      if (poll(fds, 2, 50) > 0) {
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
          const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
          if (n > 0) (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Drain what is left in the pipes.
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_out, buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
        while ((n = read(m_err, buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
        result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (!killed && std::chrono::steady_clock::now() >= giveUp) {
        kill(m_pid, SIGKILL);
        killed = true;
      }
    }
    close(m_out);
    close(m_err);
    m_done = true;
    return result;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  bool m_done = false;
};

inline Result RunCli(const std::vector<std::string>& args) { return Child(args).Finish(); }

#endif  // RHEO_TESTS_CLI_PROCESS_H
