// Start command and data packets: which frames go into which slots, and where the data ends.
#include "playback/Packet.h"

#include <cstring>

#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

// Turns the playback position into the bytes the device receives. BuildPacket encodes one frame
// per slot into the shared g_nSendPacket and moves the global position and noise index on.
// SendPacket builds and writes in one go; CPacketAhead builds early in Prepare, and Take then
// either adopts the saved end state or builds again.
unsigned char g_nSendPacket[kPacketSize];

unsigned int StartReloadValue() { return ::StartReloadValue(DeviceSampleRate(), IsISPSupported() != 0); }

void BuildStartCommand(unsigned char command[kStartCommandSize]) {
  ::BuildStartCommand(static_cast<uint16_t>(StartReloadValue()), g_fVoltageRange, command);
}

int SamplesPerPacket() { return ::SamplesPerPacket(DACBit() != 0); }

int BuildPacket(unsigned char& sequence, int& playing) {
  memset(g_nSendPacket, 0, sizeof g_nSendPacket);
  int dataSlots = 0;
  const bool wide = DACBit() != 0;
  const int bytesPerSlot = SlotBytes(wide);
  const int slotsPerBlock = SlotsPerBlock(wide);
  const bool generated = ModeOf(g_WaveformType).generated;
  const uint64_t end = DeviceEndPosition();
  const uint64_t start = static_cast<uint64_t>(g_nStartPosition);
  // Starts as zeros in each call, so holding the last frame relies on entering with playing set.
  int previous[kFrameCodes] = {};
  for (int b = 0; b < kPacketBlocks; ++b) {
    unsigned char* block = g_nSendPacket + b * kBlockSize;
    WritePacketBlockHeader(block, sequence++);
    for (int j = 0; j < slotsPerBlock; ++j) {
      int frame[kFrameCodes];
      if (playing) PrepareRawData(frame);
      else memcpy(frame, previous, sizeof frame);
      EncodeBitPlanes(frame, bytesPerSlot, block + kBlockHeaderSize + bytesPerSlot * j);
      memcpy(previous, frame, sizeof frame);
      if (!playing) continue;

      // Counted before the advance, so the last sample's slot is included: with 100 positions left
      // and no loop, a 12-bit packet returns 100 and its other 150 slots hold that frame.
      ++dataSlots;
      if (generated) {
        ++g_nSampleCurrent;
      } else if (AdvanceCursor(g_nSampleCurrent, end, start, g_bPlayLoop.load() != 0)) {
        // Every slot after the last sample holds the last frame, the rest of this block too:
        // zero codes would drive every output to its most negative value.
        playing = 0;
        continue;
      }
      // Wraps on its own length, so a record that loops does not restart the noise.
      g_nNoiseCurrent = (g_nNoiseCurrent + 1) % kNoiseSamples;
    }
  }
  MarkPacket(g_nSendPacket);
  return dataSlots;
}

// Position and sequence have moved on before the write; a short or failed write does not take them
// back.
int SendPacket(unsigned char& sequence, int& playing, int* dataSlots) {
  const int slots = BuildPacket(sequence, playing);
  if (dataSlots != nullptr) *dataSlots = slots;
  return DeviceWriteData(g_nSendPacket, kPacketSize, 0);
}

CPacketAhead::Settings CPacketAhead::Current() {
  Settings settings{g_bPlayLoop.load(), g_NoiseOn.load(), g_fVoltageRange, {}};
  for (int lead = 0; lead < kOutputLeads; ++lead) settings.mapping[lead] = g_ECGMappingLead[lead].load();
  return settings;
}

void CPacketAhead::Prepare(unsigned char sequence, int playing) {
  // Read before the build, so a setting changed while BuildPacket runs no longer matches in Take.
  m_settings = Current();
  m_sequence = m_sequenceAfter = sequence;
  m_playing = m_playingAfter = playing;
  m_nSample = g_nSampleCurrent;
  m_nNoise = g_nNoiseCurrent;
  m_nDataSlots = BuildPacket(m_sequenceAfter, m_playingAfter);
  m_nSampleAfter = g_nSampleCurrent;
  m_nNoiseAfter = g_nNoiseCurrent;
  // Put back so that a rebuild in Take starts from the same sample and noise value.
  g_nSampleCurrent = m_nSample;
  g_nNoiseCurrent = m_nNoise;
  m_bReady = true;
}

int CPacketAhead::Take(unsigned char& sequence, int& playing) {
  const bool current = m_bReady && sequence == m_sequence && playing == m_playing &&
                       g_nSampleCurrent == m_nSample && g_nNoiseCurrent == m_nNoise &&
                       Current() == m_settings;
  // Cleared on both paths: a prepared packet is taken at most once.
  m_bReady = false;
  if (!current) return BuildPacket(sequence, playing);
  sequence = m_sequenceAfter;
  playing = m_playingAfter;
  g_nSampleCurrent = m_nSampleAfter;
  g_nNoiseCurrent = m_nNoiseAfter;
  return m_nDataSlots;
}
