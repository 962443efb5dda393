// The API lock, held by every export for its whole body (first in the library's lock order:
// API lock, then the playback lock, then the output-signal queue lock, then the port lock).
// No library thread takes it.
#ifndef RHEO_API_API_LOCK_H
#define RHEO_API_API_LOCK_H

#include "platform/CriticalSection.h"
#include "platform/Refusal.h"

extern CSimpleCriticalSection g_APICriticalSection;

// What an export holds for its whole body: the API lock, and a fresh start for the calling
// thread's refusal (RHEOGetLastError is empty after an export that refused nothing).
class CApiCall {
 public:
  CApiCall() : m_lock(g_APICriticalSection) { ClearRefusal(); }
  CApiCall(const CApiCall&) = delete;
  CApiCall& operator=(const CApiCall&) = delete;

 private:
  CAutoCriticalSection m_lock;
};

#endif  // RHEO_API_API_LOCK_H
