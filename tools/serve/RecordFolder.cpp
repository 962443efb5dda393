// Confinement of file sources to the records folder, and the listing of what it holds.
#include "RecordFolder.h"

#include <rheo/wfdb.h>

#include "SourceTitle.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Turns paths relative to the records folder into canonical ones and lists the records found
// there. Confinement rests on one test: links are resolved first, then the result must begin with
// the root and a slash. Open sets that root and has to come first, for without it Resolve refuses
// and List is empty. ResolveSignalFiles repeats the test for the files a resolved header names.
// List walks the folders and hands each match to Describe, which shares its cache between threads
// under a mutex.
constexpr int kDeepest = 4;
constexpr size_t kMostRecords = 2000;
// A text record's kind shows in its first three lines; a file of any size is read this far only.
constexpr size_t kSniffedBytes = 4096;

// Gives an empty string when the path does not exist or cannot be resolved. realpath allocates the
// result when passed a null buffer, hence the free.
std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string text = resolved;
  free(resolved);
  return text;
}

// Ignores case, so "A.HEA" matches ".hea"; a name that is nothing but the ending does not match.
bool EndsWith(const std::string& text, const char* ending) {
  const size_t n = strlen(ending);
  return text.size() > n && strcasecmp(text.c_str() + text.size() - n, ending) == 0;
}

// "native" when the third line of a text record is "start", as the library's own format has it.
std::string SniffTextKind(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting if the path has become a pipe. A file that cannot be
  // opened counts as "aha".
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "aha";
  char buffer[kSniffedBytes];
  size_t got = 0;
  // One read may return less than asked, so it repeats until the buffer is full, the file ends or
  // an error comes; what was read by then is used.
  while (got < sizeof buffer) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  size_t begin = 0;
  // For "abc\n500\nstart\r\n" begin moves from 0 to 4 to 8, and the third line loses its '\r'
  // before the comparison. A last line without a newline ends at got; fewer than three lines give
  // "aha".
  for (int n = 0; n < 3; ++n) {
    const void* newline = memchr(buffer + begin, '\n', got - begin);
    const size_t end = newline ? static_cast<const char*>(newline) - buffer : got;
    if (n == 2) {
      std::string line(buffer + begin, end - begin);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      return line == "start" ? "native" : "aha";
    }
    if (newline == nullptr) break;
    begin = end + 1;
  }
  return "aha";
}

// "text" is provisional until Describe looks inside the file; an empty kind keeps the file out of
// the list.
std::string KindOfName(const std::string& name) {
  if (EndsWith(name, ".hea")) return "mit";
  if (EndsWith(name, ".edf")) return "edf";
  if (EndsWith(name, ".ecg")) return "aha";
  if (EndsWith(name, ".dcd")) return "cse";
  if (EndsWith(name, ".txt")) return "text";
  if (EndsWith(name, ".toml")) return "plan";
  return "";
}

// The facts of a WFDB header, without opening its signal files.
void ReadHeaderFacts(const std::string& canonical, FolderRecord& record) {
  std::string path = canonical;
  WFDB_HEADER* header = WFDBReadHeader(path.data());
  if (header == nullptr) return;
  // strnlen stops at the array's size, so a field filled to its end without a terminating zero is
  // not read past.
  record.name.assign(header->RecordName, strnlen(header->RecordName, sizeof header->RecordName));
  record.rate = header->SamplingFrequency;
  // A rate of 0 would divide by zero, so seconds then stays 0. With 650000 samples at 360 per
  // second it is about 1805.6.
  if (header->SamplingFrequency > 0)
    record.seconds =
        static_cast<double>(header->NumberOfSamplesPerSignal) / header->SamplingFrequency;
  for (long n = 0; n < header->NumberOfSignals; ++n) {
    const WFDB_SIGNAL& signal = header->Signal[n];
    record.labels.emplace_back(signal.Description,
                               strnlen(signal.Description, sizeof signal.Description));
  }
  WFDBFreeHeader(header);
  record.comments = HeaderFileComments(canonical);
}

}  // namespace

bool RecordFolder::Open(const std::string& dir, std::string& error) {
  // Cleared first, so a failed Open leaves no folder open rather than the previous one.
  m_root.clear();
  if (dir.empty()) return true;
  const std::string root = Canonical(dir);
  struct stat info {};
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "the records folder '" + dir + "' is not a folder that can be read.";
    return false;
  }
  m_root = root;
  return true;
}

bool RecordFolder::Resolve(const std::string& relative, std::string& path,
                           std::string& error) const {
  const std::string quoted = "'" + relative + "'";
  if (m_root.empty()) {
    error = "the panel was started without a records folder, so " + quoted + " cannot be played.";
    return false;
  }
  if (relative.empty() || relative.front() == '/') {
    error = quoted + " is not a path inside the records folder; give it relative to the folder.";
    return false;
  }
  // The system calls stop at a zero byte, so the path opened would differ from the one checked.
  if (relative.find('\0') != std::string::npos) {
    error = "the path holds a zero byte.";
    return false;
  }
  // Compares whole components: "a/../b" is refused even though it would stay inside, while "a..b"
  // passes.
  for (size_t begin = 0; begin <= relative.size();) {
    size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(begin, end - begin, "..") == 0 && end - begin == 2) {
      error = quoted + " climbs out of its folder with '..'; sources stay inside the records folder.";
      return false;
    }
    begin = end + 1;
  }
  const std::string canonical = Canonical(m_root + "/" + relative);
  if (canonical.empty()) {
    error = quoted + " is not in the records folder.";
    return false;
  }
  // The slash is part of the comparison; without it a root "/data/rec" would also accept
  // "/data/rec2/a.hea".
  if (canonical.compare(0, m_root.size() + 1, m_root + "/") != 0) {
    error = quoted + " leads through a link out of the records folder.";
    return false;
  }
  struct stat info {};
  if (stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = quoted + " is not a regular file.";
    return false;
  }
  path = canonical;
  return true;
}

bool RecordFolder::ResolveSignalFiles(const std::string& relative, const std::string& headerPath,
                                      std::string& error) const {
  std::string mutablePath = headerPath;
  WFDB_HEADER* header = WFDBReadHeader(mutablePath.data());
  if (header == nullptr) return true;  // the loader says what is wrong with the header
  const std::string folder = headerPath.substr(0, headerPath.rfind('/') + 1);
  bool inside = true;
  // Ends through the flag rather than a return, so the header is freed on the refusing path too.
  for (long n = 0; n < header->NumberOfSignals && inside; ++n) {
    const WFDB_SIGNAL& signal = header->Signal[n];
    const std::string name(signal.FileName, strnlen(signal.FileName, sizeof signal.FileName));
    const std::string canonical = Canonical(folder + name);
    if (canonical.empty()) continue;  // missing: the loader refuses it with its own reason
    if (canonical.compare(0, m_root.size() + 1, m_root + "/") != 0) {
      error = "'" + relative + "' names the signal file '" + name + "', which lies outside the "
              "records folder; a record's files stay inside it.";
      inside = false;
    }
  }
  WFDBFreeHeader(header);
  return inside;
}

std::vector<FolderRecord> RecordFolder::List() const {
  std::vector<FolderRecord> records;
  if (m_root.empty()) return records;
  // Folders to visit, as paths relative to the root ("" for the root itself) with their depth.
  std::vector<std::pair<std::string, int>> pending = {{"", 0}};
  while (!pending.empty() && records.size() < kMostRecords) {
    // Copied, not referenced, because pop_back destroys the element.
    const auto [folder, depth] = pending.back();
    pending.pop_back();
    DIR* dir = opendir((m_root + "/" + folder).c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name.front() == '.') continue;
      const std::string relative = folder.empty() ? name : folder + "/" + name;
      const std::string canonical = Canonical(m_root + "/" + relative);
      // A dangling link has an empty canonical path and fails this test as well.
      if (canonical.compare(0, m_root.size() + 1, m_root + "/") != 0) continue;
      struct stat info {};
      if (stat(canonical.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        // The root has depth 0, so folders at depth 3 are the last opened. The limit also ends a
        // walk through links that lead back to a parent folder.
        if (depth + 1 < kDeepest) pending.push_back({relative, depth + 1});
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      FolderRecord record;
      record.kind = KindOfName(name);
      if (record.kind.empty()) continue;
      record.path = relative;
      Describe(record, canonical, info);
      records.push_back(std::move(record));
      // Leaves only the inner loop, so closedir still runs; the outer condition then ends the
      // walk.
      if (records.size() >= kMostRecords) break;
    }
    closedir(dir);
  }
  // readdir gives no fixed order, so sorting makes the list steady. The cap applies before it: the
  // records kept are the first met, not the first by name.
  std::sort(records.begin(), records.end(),
            [](const FolderRecord& a, const FolderRecord& b) { return a.path < b.path; });
  return records;
}

// A cached entry counts only if size and modification time match to the nanosecond; it then
// replaces the whole record, including a kind already settled from "text".
void RecordFolder::Describe(FolderRecord& record, const std::string& canonical,
                            const struct stat& info) const {
  const auto same = [&](const KnownFile& known) {
    return known.size == info.st_size && known.modified.tv_sec == info.st_mtim.tv_sec &&
           known.modified.tv_nsec == info.st_mtim.tv_nsec;
  };
  {
    std::lock_guard<std::mutex> lock(m_knownMutex);
    const auto known = m_known.find(record.path);
    if (known != m_known.end() && same(known->second)) {
      record = known->second.record;
      return;
    }
  }
  // Read without the lock: a slow disk holds up no other listing.
  if (record.kind == "text") record.kind = SniffTextKind(canonical);
  if (record.kind == "mit") ReadHeaderFacts(canonical, record);
  // Two threads may have read the same file meanwhile; the later store simply replaces the
  // earlier.
  std::lock_guard<std::mutex> lock(m_knownMutex);
  // Emptying the whole map at 4000 entries bounds its memory and costs only reading the files
  // again.
  if (m_known.size() >= 2 * kMostRecords) m_known.clear();  // files gone since
  m_known[record.path] = {info.st_size, info.st_mtim, record};
}
