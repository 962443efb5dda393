// Thread start and join, sleeps, descriptor close.
#include "platform/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <type_traits>

static_assert(sizeof(pthread_t) == sizeof(unsigned long) && std::is_integral_v<pthread_t>,
              "thread handles are stored as unsigned long");

namespace {
// Set while the library's statics are initialised; a later fork copies the parent's id, which then
// differs from the child's own getpid().
const pid_t g_loadedBy = getpid();
}  // namespace

bool InForkedChild() { return getpid() != g_loadedBy; }

bool CreateThread(unsigned long* thread, void* (*start)(void*), void* argument) {
  pthread_t id;
  // On failure *thread is left as it was, so a handle preset to 0 still means no thread.
  if (pthread_create(&id, nullptr, start, argument) != 0) return false;
  *thread = static_cast<unsigned long>(id);
  return true;
}

void JoinThread(unsigned long thread) {
  if (thread != 0) pthread_join(static_cast<pthread_t>(thread), nullptr);
}

void DetachThread(unsigned long thread) {
  if (thread != 0) pthread_detach(static_cast<pthread_t>(thread));
}

bool IsCurrentThread(unsigned long thread) {
  return thread != 0 && pthread_equal(pthread_self(), static_cast<pthread_t>(thread));
}

void CloseThread(unsigned long) {}

void SetThreadName(unsigned long thread, const char* name) {
  // A name over 15 characters is rejected with ERANGE, ignored here, and the thread keeps its
  // former name.
  if (thread != 0) pthread_setname_np(static_cast<pthread_t>(thread), name);
}

void SleepEx(unsigned int milliseconds) {
  if (milliseconds == 0) return;
  // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept time back into rest, so the next pass sleeps only
  // the remainder.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

bool CloseHandle(long descriptor) { return close(static_cast<int>(descriptor)) == 0; }
