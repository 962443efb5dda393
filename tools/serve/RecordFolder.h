// The records folder of `rheo serve --records DIR`: the only place from which the panel loads
// files. A client names a file by its path inside the folder; a path that is absolute, climbs
// with "..", or leads through a link to anywhere outside the folder is refused.
#ifndef RHEO_SERVE_RECORD_FOLDER_H
#define RHEO_SERVE_RECORD_FOLDER_H

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A client plays it by the SOURCE kind:path.
struct FolderRecord {
  std::string kind;  // "mit", "edf", "aha", "cse", "native"; "plan" for a test plan (.toml)
  std::string path;  // inside the folder, its bytes as they are
  // What its WFDB header says (other kinds tell it only when loaded): record name, frames per
  // second, length, signal labels, comment lines. rate 0 when not known.
  std::string name;
  long rate = 0;
  double seconds = 0;
  std::vector<std::string> labels;
  std::string comments;
};

class RecordFolder {
 public:
  // dir empty: no folder, every file source is refused. False with a sentence when dir is not a
  // folder that can be read.
  bool Open(const std::string& dir, std::string& error);
  bool IsOpen() const { return !m_root.empty(); }
  const std::string& Root() const { return m_root; }  // canonical, no trailing '/'

  // The canonical path of the regular file that relative names inside the folder; false with a
  // sentence saying why it is refused.
  bool Resolve(const std::string& relative, std::string& path, std::string& error) const;

  // For a WFDB header resolved above: whether every signal file it names resolves inside the
  // folder too (the loader opens them beside the header, following links); false with a
  // sentence naming the header by relative.
  bool ResolveSignalFiles(const std::string& relative, const std::string& headerPath,
                          std::string& error) const;

  // The records found (at most 4 folders deep, at most 2000), by kind from the file name: .hea
  // WFDB, .edf EDF, .ecg AHA binary, .dcd CSE, and .txt as native text when its third line is
  // "start", else as AHA text (of which only the first few KiB are read), and the test plans
  // (.toml). A WFDB header's facts are read too. What was read of a file is kept while its size
  // and modification time stay. Links leading out of the folder are left out.
  std::vector<FolderRecord> List() const;

 private:
  struct KnownFile {
    off_t size;
    timespec modified;
    FolderRecord record;
  };
  // record with its kind and facts filled in, from what is known of the file or by reading it.
  void Describe(FolderRecord& record, const std::string& canonical,
                const struct stat& info) const;

  std::string m_root;
  // What was read of the files so far, by path inside the folder. Its lock is taken alone, by
  // any HTTP thread listing the folder.
  mutable std::mutex m_knownMutex;
  mutable std::map<std::string, KnownFile> m_known;
};

#endif  // RHEO_SERVE_RECORD_FOLDER_H
