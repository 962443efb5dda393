// The lead-value queue between the output-signal thread and the dispatcher: every record queued
// reaches the host's callback once, in order, while the two threads push and take at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "playback/FramePreparation.h"
#include "playback/Player.h"

namespace {

// What the host's callback saw, written on the dispatcher thread.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  uint64_t outOfOrder = 0;  // records whose time was not the one after the previous record's
  double lastTime = -1;
  bool last = false;
} g_seen;

void Count(double outputTime, double, double* values, bool last) {
  std::lock_guard<std::mutex> lock(g_seen.mutex);
  if (outputTime != g_seen.lastTime + 1 || values[11] != outputTime) ++g_seen.outOfOrder;
  g_seen.lastTime = outputTime;
  ++g_seen.count;
  g_seen.last = g_seen.last || last;
  g_seen.changed.notify_all();
}

// The output-signal thread queues in batches while the dispatcher takes record by record; a
// queue touched by both without its lock loses, repeats or tears records (or the heap) as the
// deque's blocks are allocated and freed under the other thread. The producer here queues as
// fast as it can, so the two meet thousands of times, not ten times a second as in playback.
TEST(OutputQueue, EveryRecordReachesTheHostOnceAndInOrderWhileBothThreadsRun) {
  constexpr uint64_t kRecords = 400000;
  StoreOutputCallbacks(Count, nullptr);
  std::thread producer([] {
    double values[kLeadValues] = {};
    for (uint64_t n = 0; n < kRecords; ++n) {
      values[11] = static_cast<double>(n);
      AppendOutputSignalData(static_cast<double>(n), 0, values, n + 1 == kRecords);
    }
  });
  producer.join();
  std::unique_lock<std::mutex> lock(g_seen.mutex);
  // A generous bound: the dispatcher takes a few million records a second.
  EXPECT_TRUE(g_seen.changed.wait_for(lock, std::chrono::seconds(60), [] { return g_seen.last; }));
  EXPECT_EQ(g_seen.count, kRecords);
  EXPECT_EQ(g_seen.outOfOrder, 0u);
  lock.unlock();
  StoreOutputCallbacks(nullptr, nullptr);
}

}  // namespace
