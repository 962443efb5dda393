// Temporary directory and file names, directory creation, whole-file reading and writing, and
// the safe ways to open files: reading only regular files without waiting on anything else, and
// writing only files the library creates itself.
#ifndef RHEO_PLATFORM_FILE_HELPERS_H
#define RHEO_PLATFORM_FILE_HELPERS_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Writes "/tmp" into buffer, zero-padding the first size bytes; returns the length written (4).
// size must be at least 5 for the text to be terminated.
unsigned int GetTempPath(unsigned int size, char* buffer);

// Creates an empty file directory/prefixXXXXXX (unique suffix, mode 0600) and writes its name to
// name, which needs room for the directory, the prefix and 8 more characters. unique is unused.
// Returns the length of the name left in the buffer, also when the file could not be created.
unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* name);

// Creates a new directory directory/prefixXXXXXX of mode 0700 (mkdtemp): a private folder for
// files no other user may plant, watch or replace. Returns its path, or "" with the refusal
// recorded.
std::string CreatePrivateDirectory(const char* directory, const char* prefix);

// Creates the directory (mode 0777 less the umask); attributes is unused. False when it was not
// created, also when it already exists.
bool CreateDirectory(const char* path, void* attributes);

// Reads the whole regular file into a new array of exactly *size bytes, which the caller
// releases with delete[]. False, with both outputs untouched, when the file cannot be opened or
// is not a regular file (OpenRegularFile).
bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size);

// Writes size bytes as the new content of path, through a COutputFile that replaces it (mode
// 0666 less the umask). False when path is a link, FIFO, directory or device, or on any error.
bool WriteFileBinaryData(const char* path, unsigned char* data, unsigned int size);

// Modes of the files the library creates: its temporary records are private; the records it
// converts or mixes for the user get what any program's new file gets (less the umask).
constexpr unsigned int kTemporaryFileMode = 0600;
constexpr unsigned int kUserFileMode = 0666;

// Whether a symbolic link at the last component of a path is followed. Files the library has
// written itself are read back without following one; files the host names may be links.
enum class LinkRule { Follow, Refuse };

// Opens path for reading, checked to be a regular file before it is opened and again through the
// descriptor (opened non-blocking, so nothing put in its place can make the open wait). A FIFO,
// directory, device or socket is refused without waiting. Returns a blocking descriptor, or -1
// with the refusal recorded (platform/Refusal.h). readWrite opens it for reading and writing.
int OpenRegularFile(const char* path, LinkRule links, bool readWrite = false);
// The same as a binary stream; null when refused.
std::FILE* OpenRegularStream(const char* path, LinkRule links);

// Creates path for writing, only as a new file (O_CREAT | O_EXCL | O_NOFOLLOW): nothing that
// exists at that name, a link or FIFO included, is opened. mode is reduced by the umask. Returns
// the descriptor, or -1 with the refusal recorded (Refusal::FileExists when the name is taken).
int CreateNewFile(const char* path, unsigned int mode);

// Bytes of the stdio buffer of a stream that carries samples: glibc sizes a stream's buffer by
// the file system's block (4 KiB here), one system call per 4 KiB.
constexpr size_t kStreamBufferBytes = size_t{64} << 10;

// A kStreamBufferBytes buffer for one stream, given before the stream's first read or write. It
// must outlive the stream: close the stream before the buffer goes.
class CStreamBuffer {
 public:
  // False, with the stream's own buffer kept, when no memory is left.
  bool Attach(std::FILE* stream);

 private:
  std::unique_ptr<char[]> m_bytes;
};

enum class WriteRule {
  CreateNew,  // the file is created at its own name, which must be free
  Replace,    // written beside its name and renamed over it on Commit: an earlier regular file
              // of that name stays whole until then; a link, FIFO, directory or device there is
              // refused
};
// No fsync before the rename. On ext4 (auto_da_alloc, the default) a rename over an existing file
// starts the writeback of the new file's data itself, without waiting for it, so that after a
// crash the name holds the old file or the new one, not an empty one; that start is what a
// replace costs beyond the writes. It is kept for every file a user keeps (records, reports):
// writing under the final name or removing the old file first would save it but could lose the
// old record in a crash. Temporary records are created under free names (CreateNew), where
// nothing is renamed over and nothing is flushed.

// A file being written: what Commit has not made final is removed again, also on destruction.
class COutputFile {
 public:
  COutputFile() = default;
  ~COutputFile() { Discard(); }
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // False, with the refusal recorded, when the file cannot be made under the rule.
  bool Open(const std::string& path, WriteRule rule, unsigned int mode);
  std::FILE* Stream() const { return m_pStream; }
  // Flushes and closes the file and, under Replace, renames it over its name. False (and the new
  // file removed) when a write, the close or the rename failed.
  bool Commit();
  // Removes the file written so far, unless it has been committed.
  void Discard();

 private:
  CStreamBuffer m_buffer;  // declared first: it outlives the stream
  std::FILE* m_pStream = nullptr;
  std::string m_strWritten;  // the file made, until committed
  std::string m_strTarget;   // the name it gets on Commit
};

#endif
