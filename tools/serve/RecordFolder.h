// The records folder of `rheo serve --records DIR`: the only place from which the panel loads
// files. A client names a file by its path inside the folder; a path that is absolute, climbs
// with "..", or leads through a link to anywhere outside the folder is refused.
#ifndef RHEO_SERVE_RECORD_FOLDER_H
#define RHEO_SERVE_RECORD_FOLDER_H

#include <string>
#include <vector>

struct FolderRecord {
  std::string source;  // "mit:sub/100s.hea": the SOURCE a client plays it by
  std::string kind;    // "mit", "edf", "aha", "cse", "native"
  std::string path;    // inside the folder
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

  // The records found (at most 4 folders deep, at most 2000), by kind from the file name: .hea
  // WFDB, .edf EDF, .ecg AHA binary, .dcd CSE, and .txt as native text when its third line is
  // "start", else as AHA text. Links leading out of the folder are left out.
  std::vector<FolderRecord> List() const;

 private:
  std::string m_root;
};

#endif  // RHEO_SERVE_RECORD_FOLDER_H
