// Decoding of the two playback messages: the start command (sample clock and range) and the
// 3200-byte data packet (block framing, sequence numbers, marker byte, bit-plane sample slots).
#ifndef RHEO_DEVSIM_PLAYBACK_MESSAGES_H
#define RHEO_DEVSIM_PLAYBACK_MESSAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

constexpr size_t kPacketBytes = 3200;
constexpr size_t kPacketBlocks = 50;
constexpr size_t kPacketBlockBytes = 64;
constexpr size_t kMarkerIndex = 322;  // byte 2 of block 5
constexpr uint8_t kMarker = 'E';
constexpr double kClockHz = 6e6;      // the device's sample-clock input

// One sample slot: the eight output channels' DAC codes.
using Frame = std::array<int, 8>;

struct StartCommand {
  int reload = 0;   // sample-clock reload value, as sent
  double rate = 0;  // samples per second it sets
  int range = 0;    // output range byte, as sent
};

// command: the four bytes 00 hi lo range. hasBlock: the device has a hardware-information block,
// which changes the clock correction the library adds (79 with a block, 12 without).
StartCommand DecodeStartCommand(const std::vector<uint8_t>& command, bool hasBlock);
// The sample period in 6 MHz clock ticks that a reload value sets.
int ClockTicksPerSample(int reload, bool hasBlock);

// Slots a packet carries: 250 of 12 bytes (12-bit DAC) or 150 of 16 bytes (16-bit DAC).
size_t SlotsPerPacket(int dacBits);

// slot: dacBits bytes; byte i holds bit (dacBits - 1 - i) of every code, bit c for channel c.
Frame DecodeSlot(const uint8_t* slot, int dacBits);

struct PacketFaults {
  bool badHeader = false;      // a block not starting 01 seq 00 00 (byte 322 aside)
  bool badSequence = false;    // a block whose sequence number does not follow the one before
  bool missingMarker = false;  // byte 322 is not 'E'
  bool Any() const { return badHeader || badSequence || missingMarker; }
};

struct DecodedPacket {
  std::vector<Frame> frames;  // every slot, in play order
  PacketFaults faults;
  // The sequence number the next block should carry. After a break the count follows the
  // numbers received, so one skipped block flags one packet, not every packet after it.
  uint8_t nextSequence = 0;
};

// packet: 3200 bytes. firstSequence: the number block 0 should carry.
DecodedPacket DecodeDataPacket(const std::vector<uint8_t>& packet, int dacBits,
                               uint8_t firstSequence);

}  // namespace devsim

#endif  // RHEO_DEVSIM_PLAYBACK_MESSAGES_H
