// The two messages of the output stream: the 4-byte start command (sample clock and range) and
// the 3200-byte data packet of 50 blocks, each slot one frame of eight codes as bit planes.
#ifndef RHEO_PLAYBACK_PACKET_H
#define RHEO_PLAYBACK_PACKET_H

#include <cstdint>

constexpr int kPacketSize = 3200;
constexpr int kPacketBlocks = 50;
constexpr int kBlockSize = 64;

extern unsigned char g_nSendPacket[kPacketSize];

// Sample-clock reload value for the loaded waveform and the connected device.
unsigned int StartReloadValue();
void BuildStartCommand(unsigned char command[4]);
// Samples one packet carries on the connected device (250 for 12-bit, 150 for 16-bit codes).
int SamplesPerPacket();
// Writes one frame into a slot of bytesPerSlot bit planes, most significant bit first.
void WriteSlot(unsigned char* slot, const int frame[8], int bytesPerSlot);
// Fills g_nSendPacket from the frames at the playback position, advancing it and the sequence;
// clears playing at the end of the data. Does not write.
void BuildPacket(unsigned char& sequence, int& playing);
// BuildPacket, then writes the packet; returns the bytes written.
int SendPacket(unsigned char& sequence, int& playing);

#endif  // RHEO_PLAYBACK_PACKET_H
