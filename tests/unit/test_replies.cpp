// The device's replies during output, one read at a time.
#include <gtest/gtest.h>

#include <vector>

#include "playback/Player.h"

namespace {

std::vector<int> g_delays;
void RecordDelay(int delay) { g_delays.push_back(delay); }

// Consumes a whole read the way the reader thread does; returns the replies' end offsets.
std::vector<long> Consume(const std::vector<unsigned char>& read) {
  std::vector<long> ends;
  const unsigned char* cursor = read.data();
  const unsigned char* end = cursor + read.size();
  while (cursor < end) {
    cursor = ResponseHandling(cursor, static_cast<int>(end - cursor));
    ends.push_back(cursor - read.data());
  }
  return ends;
}

TEST(Replies, SplitReportAndDrop) {
  StoreOutputCallbacks(nullptr, RecordDelay);
  const struct {
    std::vector<unsigned char> read;
    std::vector<long> ends;
    std::vector<int> delays;
  } cases[] = {
      {{'N', 0, 'X', 1, 2}, {2, 5}, {510}},
      {{'X', 0, 0}, {3}, {}},                  // a zero delay is not reported
      {{'X', 1}, {2}, {}},                     // cut short: the rest is dropped
      {{'S', 1, 2, 3}, {4}, {}},
      {{'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'X', 0, 3}, {15, 18}, {15}},
      {{'Q', 'N', 0}, {3}, {}},                // unknown: the rest is dropped
      {{'N'}, {1}, {}},
  };
  for (const auto& c : cases) {
    g_delays.clear();
    EXPECT_EQ(Consume(c.read), c.ends);
    EXPECT_EQ(g_delays, c.delays);
  }
  StoreOutputCallbacks(nullptr, nullptr);
}

}  // namespace
