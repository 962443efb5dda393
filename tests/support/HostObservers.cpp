/*
 * Records connection callbacks under a mutex so that a test can wait for them, and counts this
 * process's threads by their names in /proc.
 */
#include "HostObservers.h"

#include <dirent.h>

#include <fstream>
#include <string>

void ConnectionEvents::Add(bool connected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(connected);
  m_changed.notify_all();
}

bool ConnectionEvents::WaitFor(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested before sleeping, so events added earlier count too; count is the total
  // since construction, not the number still to come.
  return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

std::vector<bool> ConnectionEvents::Snapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

int ThreadsNamed(const char* name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string threadName;
    // A thread that ends during the scan leaves no comm to read and is passed over.
    if (std::getline(comm, threadName) && threadName == name) ++count;
  }
  closedir(tasks);
  return count;
}
