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

bool CaptureFile::Close() {
  if (!m_file) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}

}  // namespace devsim
