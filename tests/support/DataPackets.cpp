/*
 * Packs frames of DAC codes into 3200-byte packets of fifty 64-byte blocks, and makes the
 * predictable frames that fill them.
 */
#include "DataPackets.h"

std::vector<uint8_t> EncodeDataPacket(const std::vector<devsim::Frame>& frames, int bits,
                                      int firstSequence) {
  std::vector<uint8_t> packet(3200, 0);
  const size_t perBlock = bits == 16 ? 3 : 5;
  for (size_t b = 0; b < 50; ++b) {
    packet[64 * b] = 0x01;
    packet[64 * b + 1] = static_cast<uint8_t>(firstSequence + static_cast<int>(b));
    for (size_t j = 0; j < perBlock; ++j) {
      // Unchecked index: frames must hold at least 50 * perBlock entries, 250 at 12 bits or 150 at
      // 16.
      const devsim::Frame& frame = frames[b * perBlock + j];
      for (int i = 0; i < bits; ++i) {
        uint8_t plane = 0;
        for (int c = 0; c < 8; ++c)
          if ((frame[static_cast<size_t>(c)] >> (bits - 1 - i)) & 1) plane |= 1 << c;
        // Planes run from the top bit down, with channel c in bit c. At 12 bits, slot 1 of block 2
        // starts at 128 + 4 + 12 = 144.
        packet[64 * b + 4 + static_cast<size_t>(bits) * j + static_cast<size_t>(i)] = plane;
      }
    }
  }
  packet[322] = 'E';
  return packet;
}

std::vector<devsim::Frame> PacketFrames(int n, int bits) {
  std::vector<devsim::Frame> frames(bits == 16 ? 150 : 250);
  for (size_t s = 0; s < frames.size(); ++s)
    for (size_t c = 0; c < 8; ++c)
      frames[s][c] = static_cast<int>((static_cast<size_t>(n) * 7919 + s * 37 + c * 1021 + 5) %
                                      (1u << bits));
  return frames;
}
