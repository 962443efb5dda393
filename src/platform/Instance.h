// CInstance: per-library state that lives from load to unload; g_Instance is the one instance.
#ifndef RHEO_PLATFORM_INSTANCE_H
#define RHEO_PLATFORM_INSTANCE_H

#include <string>

class CInstance {
 public:
  CInstance();

  // A copy of the library's working directory ("./"); it never changes.
  std::string GetWorkingDirectory() const;

 private:
  std::string m_strWorkingDirectory;
};

extern CInstance g_Instance;

#endif
