// What the fuzz harnesses share: a scratch directory for the files the parsers open, writing an
// input into one of them, and the check that turns a broken promise into a crash libFuzzer keeps.
#ifndef RHEO_TESTS_FUZZ_SUPPORT_H
#define RHEO_TESTS_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// A property of the library's result that must hold for every input; a violation aborts, and
// libFuzzer saves the input that caused it.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace fuzz {

// A directory of this process under $TMPDIR (else /tmp), made at first use and removed at exit.
// A crashed run leaves it behind; the smoke script points TMPDIR into its own work directory.
inline const std::string& ScratchDirectory() {
  static const std::string* directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/rheo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("rheo fuzz: cannot make a scratch directory");
      std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(ScratchDirectory(), error);
    });
    return made;
  }();
  return *directory;
}

inline std::string ScratchPath(const char* name) { return ScratchDirectory() + "/" + name; }

// A folder of the scratch directory, made at first use.
inline std::string ScratchFolder(const char* name) {
  const std::string path = ScratchPath(name);
  FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0);
  return path;
}

// The file's size, or -1 when there is no such file.
inline long FileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// Replaces the file's content with the input.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<size_t>(n);
  }
  close(fd);
}

inline void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A text field that the library promises to terminate within its array.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace fuzz

#endif  // RHEO_TESTS_FUZZ_SUPPORT_H
