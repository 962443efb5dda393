// The device's reading of the start command and of data packets.
#include "PlaybackMessages.h"

namespace devsim {

namespace {

constexpr int kReloadBase = 65536;

int Correction(bool hasBlock) { return hasBlock ? 79 : 12; }

}  // namespace

int ClockTicksPerSample(int reload, bool hasBlock) {
  // A larger reload means a shorter period. Reload 65415 with a block gives 65536 + 79 - 65415 =
  // 200 ticks, or 30000 samples per second; without a block it gives 133 ticks.
  return kReloadBase + Correction(hasBlock) - reload;
}

StartCommand DecodeStartCommand(const std::vector<uint8_t>& command, bool hasBlock) {
  StartCommand start;
  // A short command yields all zeros, so a rate of 0 marks it as undecoded.
  if (command.size() < 4) return start;
  start.reload = command[1] * 256 + command[2];
  // Always at least 13 ticks: the largest reload is 65535 and the smallest correction 12.
  start.rate = kClockHz / ClockTicksPerSample(start.reload, hasBlock);
  start.range = command[3];
  return start;
}

size_t SlotsPerPacket(int dacBits) { return dacBits == 16 ? 150 : 250; }

Frame DecodeSlot(const uint8_t* slot, int dacBits) {
  // Must start zeroed, since the loops only OR bits in. With 12 bits, bit 2 set in bytes 0 and 11
  // gives channel 2 the code 2048 + 1 = 2049.
  Frame frame{};
  for (int i = 0; i < dacBits; ++i)
    for (int c = 0; c < 8; ++c)
      if (slot[i] & (1u << c)) frame[static_cast<size_t>(c)] |= 1 << (dacBits - 1 - i);
  return frame;
}

DecodedPacket DecodeDataPacket(const std::vector<uint8_t>& packet, int dacBits,
                               uint8_t firstSequence) {
  DecodedPacket decoded;
  decoded.nextSequence = firstSequence;
  // A short packet returns no frames and no faults, and leaves the expected sequence number
  // unchanged.
  if (packet.size() < kPacketBytes) return decoded;
  const size_t slotBytes = static_cast<size_t>(dacBits);
  // Five 12-byte slots fill the 60 bytes after the header; three 16-byte slots take 48, and the
  // last 12 bytes go unread.
  const size_t slotsPerBlock = SlotsPerPacket(dacBits) / kPacketBlocks;
  decoded.frames.reserve(SlotsPerPacket(dacBits));
  for (size_t b = 0; b < kPacketBlocks; ++b) {
    const uint8_t* block = packet.data() + b * kPacketBlockBytes;
    // True for block 5 alone (5 * 64 + 2 = 322), whose byte 2 is judged as the marker and not as a
    // header zero.
    const bool markerBlock = b * kPacketBlockBytes + 2 == kMarkerIndex;
    if (block[0] != 0x01 || block[3] != 0x00 || (!markerBlock && block[2] != 0x00))
      decoded.faults.badHeader = true;
    if (markerBlock && block[2] != kMarker) decoded.faults.missingMarker = true;
    if (block[1] != decoded.nextSequence) decoded.faults.badSequence = true;
    // The cast wraps 255 to 0, and the result carries over into the next packet.
    decoded.nextSequence = static_cast<uint8_t>(block[1] + 1);
    for (size_t j = 0; j < slotsPerBlock; ++j)
      decoded.frames.push_back(DecodeSlot(block + 4 + slotBytes * j, dacBits));
  }
  return decoded;
}

}  // namespace devsim
