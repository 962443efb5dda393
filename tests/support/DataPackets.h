// Data packets as the library sends them, built independently of both the library and the
// simulator, for tests that drive the simulator's side of the link by hand.
#ifndef RHEO_TESTS_DATA_PACKETS_H
#define RHEO_TESTS_DATA_PACKETS_H

#include <cstdint>
#include <vector>

#include "PlaybackMessages.h"

// Framing (01, sequence numbers from firstSequence, 00 00), the 'E' marker at byte 322, and each
// frame as bit planes: 5 slots of 12 bytes per block at 12 bits, 3 of 16 at 16 bits.
std::vector<uint8_t> EncodeDataPacket(const std::vector<devsim::Frame>& frames, int bits,
                                      int firstSequence);

// Distinct codes on every channel of every slot of packet n (250 slots at 12 bits, 150 at 16).
std::vector<devsim::Frame> PacketFrames(int n, int bits);

#endif  // RHEO_TESTS_DATA_PACKETS_H
