// Writing the capture CSV. Lines are formatted by hand and buffered: at a fast clock the device
// thread writes thousands of them per second.
#include "CaptureFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace devsim {

CaptureFile::~CaptureFile() { Close(); }

bool CaptureFile::Open(const std::string& path, std::string* error) {
  Close();
  m_failed = false;
  m_file = std::fopen(path.c_str(), "we");
  if (!m_file) {
    if (error)
      *error = "cannot create the capture file " + path + ": " + std::strerror(errno) + ".";
    return false;
  }
  static constexpr char kHeader[] = "index,c0,c1,c2,c3,c4,c5,c6,c7\n";
  if (std::fputs(kHeader, m_file) < 0) m_failed = true;
  Flush();
  return true;
}

void CaptureFile::Write(uint64_t index, const Frame& frame) {
  if (!m_file) return;
  char line[128];
  char* at = std::to_chars(line, line + sizeof line, index).ptr;
  for (const int code : frame) {
    *at++ = ',';
    at = std::to_chars(at, line + sizeof line, code).ptr;
  }
  *at++ = '\n';
  const auto length = static_cast<size_t>(at - line);
  if (std::fwrite(line, 1, length, m_file) != length) m_failed = true;
}

namespace {

double Seconds(Clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

void CaptureFile::BeginRun(double rate, Clock::time_point at) {
  if (m_file && std::fprintf(m_file, "# run %.6g at %.6f\n", rate, Seconds(at)) < 0)
    m_failed = true;
  Flush();
}

void CaptureFile::EndRun(uint64_t played, uint64_t underruns, Clock::time_point at,
                         const RunSlots& slots) {
  if (!m_file) return;
  if (std::fprintf(m_file, "# end %llu %llu at %.6f", static_cast<unsigned long long>(played),
                   static_cast<unsigned long long>(underruns), Seconds(at)) < 0 ||
      (slots.any && std::fprintf(m_file, " slots %.6f %.6f", Seconds(slots.first),
                                 Seconds(slots.last)) < 0) ||
      std::fputc('\n', m_file) == EOF)
    m_failed = true;
  Flush();
}

void CaptureFile::Flush() {
  if (m_file && std::fflush(m_file) != 0) m_failed = true;
}

bool CaptureFile::Close() {
  if (!m_file) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}

}  // namespace devsim
