// The preview export's bounds: the starts and lengths it refuses, with their reasons, and that a
// long preview lets another thread's export in between its batches.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "PlaybackState.h"
#include "playback/ArgumentRefusal.h"
#include "playback/FramePreparation.h"

namespace {

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override { ResetPlaybackState(); }
};

std::atomic<long> g_calls{0};
void Count(double, double*, bool) { ++g_calls; }

TEST_F(PreviewTest, StartsAndLengthsOutsideTheWaveformAreRefusedWithTheirReason) {
  const struct {
    const char* name;
    bool endless;  // sine at 1000/s, else the 45 s calibration staircase
    int start, seconds;
    const char* reason;  // "" when delivered
    long calls;          // callbacks, the last call included
  } cases[] = {
      {"negative start", true, -5, 1, "preview start -5 s is outside 0..2146883 s", 0},
      {"INT_MAX start", true, INT_MAX, 1, "preview start 2147483647 s is outside 0..2146883 s", 0},
      {"INT_MAX both", true, INT_MAX, INT_MAX,
       "preview length 2147483647 s is outside 0..600 s", 0},
      {"negative length", true, 0, -1, "preview length -1 s is outside 0..600 s", 0},
      {"one second past the limit", true, 0, 601, "preview length 601 s is outside 0..600 s", 0},
      {"the limit", true, 0, 600, "", 600001},
      {"the last start of an endless one", true, 2146883, 600, "", 600001},
      {"nothing", true, 7, 0, "", 1},
      {"stored, past the end", false, 45, 1, "preview start 45 s is outside 0..44 s", 0},
      {"stored, negative", false, -1, 1, "preview start -1 s is outside 0..44 s", 0},
      {"stored, last second, cut at the end", false, 44, 600, "", 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.endless ? RHEOLoadWaveform(WAVEFORM_SINE, 1, 2)
                          : RHEOLoadWaveformAutoCalibrationMode());
    g_calls = 0;
    EXPECT_EQ(RHEOGetWaveformSignal(c.start, c.seconds, Count), c.reason[0] == '\0');
    EXPECT_STREQ(RHEOGetLastError(), c.reason);
    EXPECT_EQ(g_calls.load(), c.calls);
  }
}

// A preview once held the API lock for its whole length, so a stop, a load or the connection
// steps' exports on another thread waited for all of it. Now the other thread gets in between two
// batches; the load it makes replaces the waveform, and the preview ends refused, saying so.
std::atomic<bool> g_loaded{false};
std::atomic<long> g_callsWhenLoaded{-1};
std::thread g_loader;

void StartLoaderOnFirstCall(double, double*, bool) {
  if (g_calls++ == 0) {
    g_loader = std::thread([] {
      EXPECT_TRUE(RHEOLoadWaveform(WAVEFORM_SQUARE, 2, 1));
      g_loaded = true;
    });
  }
  if (g_loaded && g_callsWhenLoaded < 0) g_callsWhenLoaded = g_calls.load();
}

TEST_F(PreviewTest, AnotherThreadsExportGetsInBetweenBatchesAndEndsTheReplacedPreview) {
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1, 2));
  g_calls = 0;
  const bool delivered = RHEOGetWaveformSignal(0, 600, StartLoaderOnFirstCall);
  g_loader.join();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(LastArgumentRefusal(), ArgumentRefusal::Replaced);
  EXPECT_STREQ(RHEOGetLastError(), "the waveform was replaced while it was being previewed");
  EXPECT_LT(g_calls.load(), 600001) << "the load waited for the whole preview";
  EXPECT_EQ(g_calls.load() % kPreviewBatch, 0) << "it ended at a batch's end";
  EXPECT_EQ(g_callsWhenLoaded.load(), -1) << "no callback ran after the load";
}

}  // namespace
