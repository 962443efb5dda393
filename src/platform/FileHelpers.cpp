// Temporary directory and file names, directory creation, whole-file reading and writing, and
// the safe ways to open files.
#include "platform/FileHelpers.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/Refusal.h"

namespace {

// Names tried beside a file that is being replaced before giving up.
constexpr int kReplacementNameTries = 16;

Refusal ReasonOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return Refusal::FileMissing;
    case ELOOP: return Refusal::FileIsLink;
    case EISDIR:
    case ENXIO:
    case ENODEV: return Refusal::FileNotRegular;
    case ENAMETOOLONG: return Refusal::PathTooLong;
    default: return Refusal::FileUnreadable;
  }
}

// Six letters or digits from the kernel's random source (a counter where it has none yet).
std::string RandomSuffix() {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local unsigned s_nFallback = static_cast<unsigned>(getpid());
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& b : bytes) {
      s_nFallback = s_nFallback * 1103515245u + 12345u;
      b = static_cast<unsigned char>(s_nFallback >> 16);
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
  return suffix;
}

}  // namespace

unsigned int GetTempPath(unsigned int size, char* buffer) {
  if (buffer == nullptr || size == 0) return 0;
  std::strncpy(buffer, "/tmp", size);
  return static_cast<unsigned int>(strnlen(buffer, size));
}

unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* name) {
  (void)unique;
  if (name == nullptr) return 0;
  std::strcpy(name, directory != nullptr ? directory : "");
  std::strcat(name, "/");
  std::strcat(name, prefix != nullptr ? prefix : "");
  std::strcat(name, "XXXXXX");
  // The file is only a reservation of the name; callers write their own files next to it.
  const int descriptor = mkstemp(name);
  if (descriptor >= 0) close(descriptor);
  return static_cast<unsigned int>(std::strlen(name));
}

std::string CreatePrivateDirectory(const char* directory, const char* prefix) {
  std::string pattern = std::string(directory) + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) return pattern;
  SetRefusal(errno == ENOENT ? Refusal::FileMissing
             : errno == EEXIST ? Refusal::NoFreeName
                               : Refusal::FileCannotCreate,
             directory);
  return "";
}

bool CreateDirectory(const char* path, void* attributes) {
  (void)attributes;
  if (path == nullptr) return false;
  return mkdir(path, 0777) == 0;
}

int OpenRegularFile(const char* path, LinkRule links, bool readWrite) {
  if (path == nullptr) {
    SetRefusal(Refusal::FileMissing);
    return -1;
  }
  // Checked before the open too: opening a device can do something (a serial line raises its
  // modem lines), and nothing but a regular file is ever wanted.
  struct stat named {};
  const int found = links == LinkRule::Follow ? stat(path, &named) : lstat(path, &named);
  if (found != 0) {
    SetRefusal(ReasonOfOpenError(errno), path);
    return -1;
  }
  if (S_ISLNK(named.st_mode)) {
    SetRefusal(Refusal::FileIsLink, path);
    return -1;
  }
  if (!S_ISREG(named.st_mode)) {
    SetRefusal(Refusal::FileNotRegular, path);
    return -1;
  }
  // Something else may have been put at the name since: the open must not wait on it, and the
  // descriptor is checked for what it really is.
  int flags = (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
  const int fd = open(path, flags);
  if (fd < 0) {
    SetRefusal(ReasonOfOpenError(errno), path);
    return -1;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    SetRefusal(Refusal::FileNotRegular, path);
    return -1;
  }
  // Regular files never block; readers get the usual descriptor.
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenRegularStream(const char* path, LinkRule links) {
  const int fd = OpenRegularFile(path, links);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    SetRefusal(Refusal::FileUnreadable, path);
  }
  return file;
}

bool CStreamBuffer::Attach(std::FILE* stream) {
  if (stream == nullptr) return false;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[kStreamBufferBytes]);
  if (bytes == nullptr || setvbuf(stream, bytes.get(), _IOFBF, kStreamBufferBytes) != 0)
    return false;
  m_bytes = std::move(bytes);
  return true;
}

int CreateNewFile(const char* path, unsigned int mode) {
  if (path == nullptr) {
    SetRefusal(Refusal::FileCannotCreate);
    return -1;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  if (fd >= 0) return fd;
  switch (errno) {
    case EEXIST: SetRefusal(Refusal::FileExists, path); break;
    case ENOENT:
    case ENOTDIR: SetRefusal(Refusal::FileMissing, path); break;
    case ENAMETOOLONG: SetRefusal(Refusal::PathTooLong, path); break;
    default: SetRefusal(Refusal::FileCannotCreate, path); break;
  }
  return -1;
}

bool COutputFile::Open(const std::string& path, WriteRule rule, unsigned int mode) {
  Discard();
  int fd = -1;
  std::string written;
  if (rule == WriteRule::CreateNew) {
    written = path;
    fd = CreateNewFile(written.c_str(), mode);
    if (fd < 0) return false;
  } else {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
      if (S_ISLNK(existing.st_mode)) {
        SetRefusal(Refusal::FileIsLink, path);
        return false;
      }
      if (!S_ISREG(existing.st_mode)) {
        SetRefusal(Refusal::FileNotRegular, path);
        return false;
      }
    } else if (errno != ENOENT) {
      SetRefusal(ReasonOfOpenError(errno), path);
      return false;
    }
    // Whatever is put at the name meanwhile, the rename replaces the name itself and never
    // writes through it.
    for (int attempt = 0; attempt < kReplacementNameTries && fd < 0; ++attempt) {
      written = path + ".new-" + RandomSuffix();
      fd = CreateNewFile(written.c_str(), mode);
      if (fd < 0 && LastRefusal() != Refusal::FileExists) {
        SetRefusal(LastRefusal(), path);  // named by the file asked for, not the temporary one
        return false;
      }
    }
    if (fd < 0) {
      SetRefusal(Refusal::NoFreeName, path);
      return false;
    }
  }
  m_pStream = fdopen(fd, "wb");
  if (m_pStream == nullptr) {
    close(fd);
    unlink(written.c_str());
    SetRefusal(Refusal::FileCannotCreate, path);
    return false;
  }
  (void)m_buffer.Attach(m_pStream);
  m_strWritten = written;
  m_strTarget = path;
  return true;
}

bool COutputFile::Commit() {
  if (m_pStream == nullptr) return false;
  const bool written = std::fflush(m_pStream) == 0 && std::ferror(m_pStream) == 0;
  const bool closed = std::fclose(m_pStream) == 0;
  m_pStream = nullptr;
  const bool renamed = written && closed &&
                       (m_strWritten == m_strTarget ||
                        std::rename(m_strWritten.c_str(), m_strTarget.c_str()) == 0);
  if (!renamed) {
    SetRefusal(Refusal::FileWriteFailed, m_strTarget);
    Discard();
    return false;
  }
  m_strWritten.clear();
  return true;
}

void COutputFile::Discard() {
  if (m_pStream != nullptr) std::fclose(m_pStream);
  m_pStream = nullptr;
  if (!m_strWritten.empty()) unlink(m_strWritten.c_str());
  m_strWritten.clear();
}

bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size) {
  if (path == nullptr || data == nullptr || size == nullptr) return false;
  std::FILE* file = OpenRegularStream(path, LinkRule::Follow);
  if (file == nullptr) return false;
  // Refuse anything whose length the unsigned size cannot carry.
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 ||
      static_cast<unsigned long long>(status.st_size) > UINT_MAX) {
    std::fclose(file);
    SetRefusal(Refusal::RecordTooLarge, path);
    return false;
  }
  const auto length = static_cast<unsigned int>(status.st_size);
  // Zero-filled so that bytes a short read leaves behind are defined.
  auto* buffer = new unsigned char[length]();
  if (length > 0) (void)std::fread(buffer, 1, length, file);
  std::fclose(file);
  *data = buffer;
  *size = length;
  return true;
}

bool WriteFileBinaryData(const char* path, unsigned char* data, unsigned int size) {
  if (path == nullptr) return false;
  COutputFile file;
  if (!file.Open(path, WriteRule::Replace, kUserFileMode)) return false;
  if (data != nullptr && size > 0) (void)std::fwrite(data, 1, size, file.Stream());
  return file.Commit();
}
