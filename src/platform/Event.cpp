// Events and the waits on them.
//
// Each WaitForMultipleObjects call registers itself with the events it waits on and sleeps on its
// own condition; a SetEvent wakes only the callers registered with that event, by bumping their
// sequence under g_waitMutex. A caller reads its sequence before testing its events and sleeps
// only while it is unchanged, so no SetEvent can slip between the test and the sleep. Lock order:
// an event's own mutex is released before g_waitMutex is taken, so the two never nest.
#include "platform/Event.h"

#include "platform/Thread.h"

#include <cerrno>
#include <cstdint>

#include "platform/MonotonicClock.h"

struct MultiWaiter {
  pthread_cond_t cond;
  uint64_t sequence = 0;  // guarded by g_waitMutex
};

struct MultiWaitNode {
  MultiWaiter* waiter;
  MultiWaitNode* next;
};

namespace {

pthread_mutex_t g_waitMutex = PTHREAD_MUTEX_INITIALIZER;

void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

}  // namespace

void CEvent::NotifyMultiWaiters() {
  pthread_mutex_lock(&g_waitMutex);
  for (MultiWaitNode* node = m_pMultiWaiters; node != nullptr; node = node->next) {
    ++node->waiter->sequence;
    pthread_cond_signal(&node->waiter->cond);
  }
  pthread_mutex_unlock(&g_waitMutex);
}

CEventBase::CEventBase(bool initialState, bool manualReset)
    : m_bSignalled(initialState), m_bManualReset(manualReset) {
  pthread_mutex_init(&m_mutex, nullptr);
  InitMonotonicCond(&m_cond);
}

CEventBase::~CEventBase() {
  // A forked child's copy may list the parent's threads as waiters: destroying it would wait for
  // them for ever. The process is ending; the copy is left as it is.
  if (InForkedChild()) return;
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

void CEventBase::SetEvent() {
  pthread_mutex_lock(&m_mutex);
  m_bSignalled = true;
  if (m_bManualReset) pthread_cond_broadcast(&m_cond);
  pthread_mutex_unlock(&m_mutex);
  if (!m_bManualReset) pthread_cond_signal(&m_cond);
  NotifyMultiWaiters();
}

void CEventBase::ResetEvent() {
  pthread_mutex_lock(&m_mutex);
  m_bSignalled = false;
  pthread_mutex_unlock(&m_mutex);
}

void CEventBase::Wait() {
  pthread_mutex_lock(&m_mutex);
  while (!m_bSignalled) pthread_cond_wait(&m_cond, &m_mutex);
  if (!m_bManualReset) m_bSignalled = false;
  pthread_mutex_unlock(&m_mutex);
}

unsigned int CEventBase::WaitTimeout(unsigned int milliseconds) {
  pthread_mutex_lock(&m_mutex);
  if (milliseconds > 0 && !m_bSignalled) {
    const timespec deadline = ToTimespec(MonotonicDeadlineNs(milliseconds));
    while (!m_bSignalled) {
      if (pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) == ETIMEDOUT) break;
    }
  }
  const bool signalled = m_bSignalled;
  if (!m_bManualReset) m_bSignalled = false;
  pthread_mutex_unlock(&m_mutex);
  return signalled ? 0 : WAIT_TIMEOUT_RESULT;
}

unsigned int WaitForSingleObject(CEvent* event, unsigned int milliseconds) {
  return event->WaitTimeout(milliseconds);
}

unsigned int WaitForMultipleObjects(unsigned int count, CEvent** events, int waitAll,
                                    unsigned int milliseconds) {
  if (waitAll != 0 || count > MAXIMUM_WAIT_OBJECTS) return WAIT_TIMEOUT_RESULT;
  const bool limited = milliseconds != INFINITE_WAIT;
  const int64_t deadlineNs = limited ? MonotonicDeadlineNs(milliseconds) : 0;
  const timespec deadline = ToTimespec(deadlineNs);

  MultiWaiter waiter;
  InitMonotonicCond(&waiter.cond);
  MultiWaitNode nodes[MAXIMUM_WAIT_OBJECTS];
  pthread_mutex_lock(&g_waitMutex);
  for (unsigned int i = 0; i < count; ++i) {
    nodes[i] = {&waiter, events[i]->m_pMultiWaiters};
    events[i]->m_pMultiWaiters = &nodes[i];
  }
  unsigned int result = WAIT_TIMEOUT_RESULT;
  for (;;) {
    const uint64_t seen = waiter.sequence;
    pthread_mutex_unlock(&g_waitMutex);

    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (events[i]->WaitTimeout(0) == 0) {
        result = i;
        found = true;
      }
    }

    pthread_mutex_lock(&g_waitMutex);
    if (found) break;
    if (limited && MonotonicNowNs() > deadlineNs) break;
    bool timedOut = false;
    while (waiter.sequence == seen && !timedOut) {
      if (limited)
        timedOut = pthread_cond_timedwait(&waiter.cond, &g_waitMutex, &deadline) == ETIMEDOUT;
      else
        pthread_cond_wait(&waiter.cond, &g_waitMutex);
    }
    // After a timeout the events are tested once more, as at every pass.
  }
  for (unsigned int i = 0; i < count; ++i) {
    MultiWaitNode** link = &events[i]->m_pMultiWaiters;
    while (*link != &nodes[i]) link = &(*link)->next;
    *link = nodes[i].next;
  }
  pthread_mutex_unlock(&g_waitMutex);
  pthread_cond_destroy(&waiter.cond);
  return result;
}
