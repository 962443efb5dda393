// What the play thread writes: the start command for the loaded waveform and the data packets,
// whose frames come from the waveform's mode at the playback position. The byte layouts are the
// wire module's.
#ifndef RHEO_PLAYBACK_PACKET_H
#define RHEO_PLAYBACK_PACKET_H

#include <cstdint>

#include "device/Wire.h"

extern unsigned char g_nSendPacket[kPacketSize];

// Sample-clock reload value for the loaded waveform and the connected device.
unsigned int StartReloadValue();
void BuildStartCommand(unsigned char command[kStartCommandSize]);
// Samples one packet carries on the connected device (250 for 12-bit, 150 for 16-bit codes).
int SamplesPerPacket();
// Fills g_nSendPacket from the frames at the playback position, advancing it and the sequence;
// clears playing at the end of the data. Does not write.
void BuildPacket(unsigned char& sequence, int& playing);
// BuildPacket, then writes the packet; returns the bytes written.
int SendPacket(unsigned char& sequence, int& playing);

#endif  // RHEO_PLAYBACK_PACKET_H
