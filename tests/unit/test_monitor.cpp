// The monitor's presence check, its idle state and the notification table, with the presence
// looks scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "device/Monitor.h"

namespace {

std::vector<bool> g_answers;
std::atomic<size_t> g_looks{0};
bool ScriptedLook() {
  const size_t i = g_looks++;
  return i < g_answers.size() ? g_answers[i] : false;
}

// Presence looks answer from g_answers while a test runs.
class ScriptedMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answers.clear();
    g_looks = 0;
    m_original = g_pfnMonitorIsAlive;
    g_pfnMonitorIsAlive = ScriptedLook;
  }
  void TearDown() override { g_pfnMonitorIsAlive = m_original; }

 private:
  bool (*m_original)() = nullptr;
};

TEST_F(ScriptedMonitorTest, PresenceCheckLooksAgainBeforeGivingUp) {
  const struct {
    std::vector<bool> answers;
    bool present;
    size_t looks;
  } cases[] = {
      {{true, true}, true, 2},              // healthy: one look and one more
      {{false, true}, true, 2},             // a single failed look does not count as absent
      {{false, false, false, true}, true, 4},
      {{true, false, false, false}, true, 4},  // found by the first look
      {{false, false, false, false}, false, 4},
  };
  for (const auto& c : cases) {
    g_answers = c.answers;
    g_looks = 0;
    EXPECT_EQ(DoMonitorPresenceCheck(), c.present);
    EXPECT_EQ(g_looks.load(), c.looks);
  }
}

TEST_F(ScriptedMonitorTest, IdlesWithoutLookingWhileDisabled) {
  EXPECT_FALSE(g_AutoMonitor.IsMonitored());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(g_looks.load(), 0u);
}

TEST_F(ScriptedMonitorTest, EnabledMonitorClosesNothingWhenNothingIsClaimed) {
  // After a loss the monitor runs until paused; with no claim it must close nothing (a port that
  // is being probed included).
  g_AutoMonitor.StartMonitor();
  for (int i = 0; i < 300 && g_looks.load() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g_AutoMonitor.PauseMonitor();
  EXPECT_GE(g_looks.load(), 4u);
  EXPECT_EQ(DeviceClaimId(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the cycle end
}

void HandlerA(unsigned int, unsigned int, unsigned long) {}
void HandlerB(unsigned int, unsigned int, unsigned long) {}

TEST(NotifyEvents, SecondRegistrationReplacesTheFirst) {
  EXPECT_EQ(FindNotifyEvent(537), nullptr);
  RegisterNotifyEvent(537, HandlerA);
  RegisterNotifyEvent(537, HandlerB);
  RegisterNotifyEvent(12, HandlerA);
  EXPECT_EQ(FindNotifyEvent(537), &HandlerB);
  EXPECT_EQ(FindNotifyEvent(12), &HandlerA);
}

}  // namespace
