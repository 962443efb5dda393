// Small helpers of the tests that read records: a parsed header released with WFDBFreeHeader,
// and a file's bytes.
#ifndef RHEO_TESTS_RECORD_FILES_H
#define RHEO_TESTS_RECORD_FILES_H

#include <rheo/wfdb.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

struct HeaderFreer {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using ParsedHeader = std::unique_ptr<WFDB_HEADER, HeaderFreer>;

// The whole file at path; empty when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#endif  // RHEO_TESTS_RECORD_FILES_H
