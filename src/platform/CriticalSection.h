// Non-recursive mutex and its scoped holder, the only locks the library's modules use.
#ifndef RHEO_PLATFORM_CRITICAL_SECTION_H
#define RHEO_PLATFORM_CRITICAL_SECTION_H

#include <pthread.h>

class CSimpleCriticalSection {
 public:
  CSimpleCriticalSection() { pthread_mutex_init(&m_mutex, nullptr); }
  CSimpleCriticalSection(const CSimpleCriticalSection&) = delete;
  CSimpleCriticalSection& operator=(const CSimpleCriticalSection&) = delete;
  // Deliberately not destroyed: a static lock may still be taken by a thread that outlives
  // the module's other statics during unload.
  ~CSimpleCriticalSection() = default;

  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};

class CAutoCriticalSection {
 public:
  explicit CAutoCriticalSection(CSimpleCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CAutoCriticalSection() { m_lock.Unlock(); }
  CAutoCriticalSection(const CAutoCriticalSection&) = delete;
  CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

 private:
  CSimpleCriticalSection& m_lock;
};

#endif  // RHEO_PLATFORM_CRITICAL_SECTION_H
