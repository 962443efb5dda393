// CInstance and the global instance constructed when the library is loaded.
#include "platform/Instance.h"

CInstance g_Instance;

CInstance::CInstance() : m_strWorkingDirectory("./") {}

std::string CInstance::GetWorkingDirectory() const { return m_strWorkingDirectory; }
