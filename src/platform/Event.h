// Windows-style events over POSIX: auto-reset and manual-reset events, and waits on one or several
// of them. Waits return 0 when signalled and WAIT_TIMEOUT_RESULT (110) on timeout.
//
// Deadlines are taken on the monotonic clock, so setting the wall clock neither shortens nor
// stretches a wait. WaitForMultipleObjects sleeps until one of its own events is set (no polling
// loop, and no wake-up for events it does not wait on); waiting and signalling allocate nothing.
#ifndef RHEO_PLATFORM_EVENT_H
#define RHEO_PLATFORM_EVENT_H

#include <pthread.h>

constexpr unsigned int WAIT_TIMEOUT_RESULT = 110;
constexpr unsigned int INFINITE_WAIT = 0xFFFFFFFFu;
// The most events one WaitForMultipleObjects call takes.
constexpr unsigned int MAXIMUM_WAIT_OBJECTS = 64;

struct MultiWaitNode;

class CEvent {
 public:
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
  virtual void Wait() = 0;
  // milliseconds; 0 tests without waiting. Returns 0 or 110.
  virtual unsigned int WaitTimeout(unsigned int milliseconds) = 0;

 protected:
  CEvent() = default;
  ~CEvent() = default;  // never destroyed through a CEvent pointer

  // Wakes the multi-waiters now waiting on this event; called after every set.
  void NotifyMultiWaiters();

 private:
  friend unsigned int WaitForMultipleObjects(unsigned int, CEvent**, int, unsigned int);
  MultiWaitNode* m_pMultiWaiters = nullptr;  // guarded by the multi-wait mutex (Event.cpp)
};

// The state and rules both kinds share; the kinds differ only in whether a successful wait
// consumes the signal.
class CEventBase : public CEvent {
 public:
  CEventBase(const CEventBase&) = delete;
  CEventBase& operator=(const CEventBase&) = delete;

  void SetEvent() override;
  void ResetEvent() override;
  void Wait() override;
  unsigned int WaitTimeout(unsigned int milliseconds) override;

 protected:
  CEventBase(bool initialState, bool manualReset);
  ~CEventBase();

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_bSignalled;
  const bool m_bManualReset;
};

// Releases one waiter per SetEvent and is non-signalled again after a successful wait.
class CAutoResetEvent : public CEventBase {
 public:
  explicit CAutoResetEvent(bool initialState = false) : CEventBase(initialState, false) {}
};

// Stays signalled until ResetEvent.
class CManualResetEvent : public CEventBase {
 public:
  explicit CManualResetEvent(bool initialState = false) : CEventBase(initialState, true) {}
};

unsigned int WaitForSingleObject(CEvent* event, unsigned int milliseconds);

// Waits for any one of count events. The lowest signalled index wins and only that event is
// consumed. waitAll != 0 and more than MAXIMUM_WAIT_OBJECTS events are not provided and give 110
// at once; INFINITE_WAIT waits without limit.
unsigned int WaitForMultipleObjects(unsigned int count, CEvent** events, int waitAll,
                                    unsigned int milliseconds);

#endif  // RHEO_PLATFORM_EVENT_H
