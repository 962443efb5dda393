// The --capture CSV: a header line, then one line per played slot, "index,c0,...,c7".
#ifndef RHEO_DEVSIM_CAPTURE_FILE_H
#define RHEO_DEVSIM_CAPTURE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "PlaybackMessages.h"

namespace devsim {

class CaptureFile {
 public:
  CaptureFile() = default;
  ~CaptureFile();  // Close()
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Creates (or truncates) the file and writes the header; false with a reason in *error.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_file != nullptr; }
  void Write(uint64_t index, const Frame& frame);
  // Flushes and closes; false when anything written was lost.
  bool Close();

 private:
  FILE* m_file = nullptr;
  bool m_failed = false;
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_CAPTURE_FILE_H
