// The API lock, held by every export for its whole body (first in the library's lock order:
// API lock, then the playback lock, then the output-signal queue lock, then the port lock).
// No library thread takes it.
#ifndef RHEO_API_API_LOCK_H
#define RHEO_API_API_LOCK_H

#include <atomic>

#include "platform/CriticalSection.h"
#include "platform/Refusal.h"

extern CSimpleCriticalSection g_APICriticalSection;
// Exports waiting for the API lock. The mutex is not fair: an export that gives the lock up
// between batches of its own work (the preview) lets these have it before it takes it again.
extern std::atomic<int> g_nApiCallsWaiting;

// What an export holds for its whole body: the API lock, and a fresh start for the calling
// thread's refusal (RHEOGetLastError is empty after an export that refused nothing).
class CApiCall {
 public:
  CApiCall() : m_waiting(), m_lock(g_APICriticalSection) {
    m_waiting.Done();
    ClearRefusal();
  }
  CApiCall(const CApiCall&) = delete;
  CApiCall& operator=(const CApiCall&) = delete;

 private:
  struct CWaiting {
    CWaiting() { ++g_nApiCallsWaiting; }
    void Done() { --g_nApiCallsWaiting; }
  };
  CWaiting m_waiting;  // counted until the lock below is held
  CAutoCriticalSection m_lock;
};

// Between two batches of an export's work, with the API lock released: returns once the exports
// that were waiting for it have had it (or after about a second, should one never come).
void LetWaitingCallsIn();

#endif  // RHEO_API_API_LOCK_H
