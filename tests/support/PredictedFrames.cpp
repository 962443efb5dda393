/*
 * Turns each stored sample into the frame the library computes for it, then compares a played
 * record with that list slot by slot.
 */
#include "PredictedFrames.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

std::vector<Frame> PredictedStoredFrames() {
  std::vector<Frame> frames(g_nSampleCount);
  for (uint64_t i = 0; i < g_nSampleCount; ++i)
    DoPrepareRawDataDirectModeEx(static_cast<int>(i), frames[i].data());
  return frames;
}

void ExpectPlayedOnce(const std::vector<Frame>& played, const std::vector<Frame>& predicted,
                      int samplesPerPacket) {
  // Rounds up to whole packets: 10 frames at 4 per packet give (10 + 3) / 4 = 3 packets, so slots
  // 10 and 11 must repeat frame 9.
  const size_t packets = (predicted.size() + samplesPerPacket - 1) / samplesPerPacket;
  ASSERT_EQ(played.size(), packets * samplesPerPacket) << "the whole record, nothing more";
  for (size_t i = 0; i < predicted.size(); ++i) ASSERT_EQ(played[i], predicted[i]) << "slot " << i;
  for (size_t i = predicted.size(); i < played.size(); ++i)
    ASSERT_EQ(played[i], predicted.back()) << "padding slot " << i;
}
