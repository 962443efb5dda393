// A temporary directory under /tmp, removed with everything in it when the object goes.
#ifndef RHEO_TESTS_TEMP_DIR_H
#define RHEO_TESTS_TEMP_DIR_H

#include <string>

class TempDir {
 public:
  explicit TempDir(const char* prefix = "rheo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

#endif  // RHEO_TESTS_TEMP_DIR_H
