// Writing a command's output file, whole or piece by piece, and reading an input file whole, with
// one sentence naming the file when that fails. "-" is standard output. A file is written beside
// its name and renamed over it when complete; a link, FIFO, directory or device at the name is
// refused, never written through or opened.
#ifndef RHEO_CLI_TEXT_FILE_H
#define RHEO_CLI_TEXT_FILE_H

#include <string>

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// An output file written piece by piece (a long table or document is never held whole): Open,
// Write as often as needed, then Commit, which puts it in place. Destroyed uncommitted, nothing
// appears at the name (what went to standard output has gone, though).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  // False once a write failed; Commit then says why.
  bool Write(const char* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  bool Commit(std::string& error);
  // The sentence of the first failed write; empty when none failed.
  std::string WriteError() const;

 private:
  bool Flush();

  std::string m_path, m_made;  // the name, and the new file beside it
  int m_fd = -1;
  int m_failure = 0;           // errno of the first failed write
  std::string m_buffer;
};

// Reads a whole input file of at most limit bytes into text; false with a sentence naming it
// otherwise (the caller has checked that it is a readable regular file).
bool ReadTextFile(const std::string& path, long limit, std::string& text, std::string& error);

#endif  // RHEO_CLI_TEXT_FILE_H
