// What a test sees of the library from outside: the connection callbacks it received and the
// library's threads, found by their names.
#ifndef RHEO_TESTS_HOST_OBSERVERS_H
#define RHEO_TESTS_HOST_OBSERVERS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Records connection callbacks; the callback itself must be a plain function that calls Add.
class ConnectionEvents {
 public:
  void Add(bool connected);
  bool WaitFor(size_t count, std::chrono::milliseconds timeout);
  std::vector<bool> Snapshot();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_events;
};

// Threads of this process with the given name (the library names its threads).
int ThreadsNamed(const char* name);

#endif  // RHEO_TESTS_HOST_OBSERVERS_H
