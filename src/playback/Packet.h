// What the play thread writes: the start command for the loaded waveform and the data packets,
// whose frames come from the waveform's mode at the playback position. The byte layouts are the
// wire module's.
#ifndef RHEO_PLAYBACK_PACKET_H
#define RHEO_PLAYBACK_PACKET_H

#include <cstdint>

#include "device/Wire.h"
#include "playback/WaveformState.h"

extern unsigned char g_nSendPacket[kPacketSize];

// Sample-clock reload value for the loaded waveform and the connected device.
unsigned int StartReloadValue();
void BuildStartCommand(unsigned char command[kStartCommandSize]);
// Samples one packet carries on the connected device (250 for 12-bit, 150 for 16-bit codes).
int SamplesPerPacket();
// Fills g_nSendPacket from the frames at the playback position, advancing it and the sequence;
// clears playing at the end of the data, after which every slot repeats the last frame. Returns
// the slots that carry data (the rest repeat the last frame). Does not write.
int BuildPacket(unsigned char& sequence, int& playing);
// BuildPacket (its data slots into *dataSlots when given), then writes the packet; returns the
// bytes written.
int SendPacket(unsigned char& sequence, int& playing, int* dataSlots = nullptr);

// The next packet, built while the device still plays the last one, so that a request waits only
// for the write. The host may switch looping or noise, change the range or remap a lead at any
// moment: a packet built with other settings than those in force when it is taken is built again,
// so the device receives exactly the codes a build at the request gives. Play thread only.
class CPacketAhead {
 public:
  // Builds the packet that follows sequence and playing into g_nSendPacket; the playback position
  // stays where it is until the packet is taken.
  void Prepare(unsigned char sequence, int playing);
  // Leaves in g_nSendPacket what BuildPacket(sequence, playing) would build now, and advances
  // sequence, playing and the position as it would; returns its data slots.
  int Take(unsigned char& sequence, int& playing);

 private:
  struct Settings {
    int loop, noise;
    double range;
    int mapping[kOutputLeads];
    bool operator==(const Settings&) const = default;
  };
  static Settings Current();

  bool m_bReady = false;
  Settings m_settings{};
  unsigned char m_sequence = 0, m_sequenceAfter = 0;
  int m_playing = 0, m_playingAfter = 0;
  uint64_t m_nSample = 0, m_nSampleAfter = 0;
  uint64_t m_nNoise = 0, m_nNoiseAfter = 0;
  int m_nDataSlots = 0;
};

#endif  // RHEO_PLAYBACK_PACKET_H
