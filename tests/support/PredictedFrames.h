// What the device should play of the loaded waveform, predicted from the library's own frame
// code with the output stopped, and the check of a played record against it.
#ifndef RHEO_TESTS_PREDICTED_FRAMES_H
#define RHEO_TESTS_PREDICTED_FRAMES_H

#include <array>
#include <vector>

using Frame = std::array<int, 8>;

// The codes the direct mode gives for every stored sample.
std::vector<Frame> PredictedStoredFrames();

// Every played slot equals the prediction: first the data, then the rest of the last packet,
// every slot of it the last frame; nothing more.
void ExpectPlayedOnce(const std::vector<Frame>& played, const std::vector<Frame>& predicted,
                      int samplesPerPacket);

#endif  // RHEO_TESTS_PREDICTED_FRAMES_H
