// Output files of the commands. A report may be written where another user can plant names
// (/tmp) by a user who can write anywhere: the text goes into a new file beside the name, created
// only as new and never through a link, and is renamed over the name once complete. So a link or
// FIFO planted at the name is neither written through nor waited on, and a reader never sees half
// a report.
#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

constexpr int kNameTries = 16;
// What is gathered before a write: a table or document goes out in blocks this large.
constexpr size_t kWriteBlock = 256 * 1024;

bool WriteAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A new file in path's folder, named after it: "DIR/.NAME.XXXXXX". -1 with errno on failure.
int CreateBeside(const std::string& path, std::string& made) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    char suffix[8];
    snprintf(suffix, sizeof suffix, "%06x", random() & 0xFFFFFF);
    made = folder + "." + name + "." + suffix;
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  OutputFile file;
  return file.Open(path, error) && file.Write(text) && file.Commit(error);
}

OutputFile::~OutputFile() {
  if (m_fd >= 0 && m_fd != STDOUT_FILENO) {
    close(m_fd);
    unlink(m_made.c_str());
  }
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  m_path = path;
  if (path == "-") {
    fflush(stdout);  // what was printed before comes first
    m_fd = STDOUT_FILENO;
    return true;
  }
  const std::string shown = "cannot write '" + path + "': ";
  struct stat named {};
  if (lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    error = shown + "it is " +
            (S_ISLNK(named.st_mode)   ? "a symbolic link"
             : S_ISDIR(named.st_mode) ? "a directory"
             : S_ISFIFO(named.st_mode) ? "a FIFO"
                                       : "a device or socket") +
            ", not a regular file that a report may replace.";
    return false;
  }
  m_fd = CreateBeside(path, m_made);
  if (m_fd < 0) {
    error = shown + strerror(errno) + ".";
    return false;
  }
  return true;
}

bool OutputFile::Flush() {
  if (m_failure == 0 && !WriteAll(m_fd, m_buffer)) m_failure = errno != 0 ? errno : EIO;
  m_buffer.clear();
  return m_failure == 0;
}

bool OutputFile::Write(const char* data, size_t size) {
  if (m_fd < 0 || m_failure != 0) return false;
  m_buffer.append(data, size);
  return m_buffer.size() < kWriteBlock || Flush();
}

std::string OutputFile::WriteError() const {
  if (m_failure == 0) return "";
  if (m_path == "-")
    return std::string("cannot write to standard output: ") + strerror(m_failure) + ".";
  return "cannot write '" + m_path + "': " + strerror(m_failure) + ".";
}

bool OutputFile::Commit(std::string& error) {
  if (m_fd < 0 && m_failure == 0) m_failure = EBADF;  // never opened, or committed already
  const bool written = m_fd >= 0 && Flush();
  const int fd = m_fd;
  m_fd = -1;
  if (m_path == "-") {
    if (!written) error = WriteError();
    return written;
  }
  const bool closed = fd >= 0 && close(fd) == 0;
  const int closeError = errno;
  if (!written || !closed || rename(m_made.c_str(), m_path.c_str()) != 0) {
    if (written) m_failure = !closed ? closeError : errno;
    unlink(m_made.c_str());
    error = WriteError();
    return false;
  }
  return true;
}

bool ReadTextFile(const std::string& path, long limit, std::string& text, std::string& error) {
  // A FIFO or device at the name would be waited on, or read without end.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    error = "'" + path + "' is not a regular file that can be read.";
    return false;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > limit) {
    error = "'" + path + "' cannot be read, or is larger than " + std::to_string(limit >> 20) +
            " MiB.";
    return false;
  }
  in.seekg(0);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
