// Start command and data packets.
#include "playback/Packet.h"

#include <rheo/rheo.h>

#include <cstring>

#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformState.h"

unsigned char g_nSendPacket[kPacketSize];

namespace {
constexpr double kDeviceClockHz = 6000000.0;
constexpr unsigned int kReloadCorrectionWithBlock = 79;
constexpr unsigned int kReloadCorrectionWithoutBlock = 12;
constexpr int kMarkerOffset = 322;  // byte 2 of block 5
constexpr unsigned char kMarker = 'E';
}  // namespace

unsigned int StartReloadValue() {
  const double correction =
      IsISPSupported() ? kReloadCorrectionWithBlock : kReloadCorrectionWithoutBlock;
  if (g_WaveformType == WT_TARNWELL) return static_cast<unsigned int>(59536 + correction);
  return static_cast<unsigned int>(65536 - kDeviceClockHz / g_nSampleRate + correction);
}

void BuildStartCommand(unsigned char command[4]) {
  const unsigned int reload = StartReloadValue();
  command[0] = 0x00;
  command[1] = static_cast<unsigned char>((reload >> 8) & 0xFF);
  command[2] = static_cast<unsigned char>(reload & 0xFF);
  command[3] = static_cast<unsigned char>(static_cast<int>(g_fVoltageRange / 5.0 * 5.0 + 0.01));
}

int SamplesPerPacket() { return DACBit() ? kPacketBlocks * 3 : kPacketBlocks * 5; }

void WriteSlot(unsigned char* slot, const int frame[8], int bytesPerSlot) {
  for (int i = 0; i < bytesPerSlot; ++i) {
    const int bit = bytesPerSlot - 1 - i;
    unsigned char plane = 0;
    for (int c = 0; c < 8; ++c)
      if ((static_cast<uint32_t>(frame[c]) >> bit) & 1u) plane |= static_cast<unsigned char>(1u << c);
    slot[i] = plane;
  }
}

void BuildPacket(unsigned char& sequence, int& playing) {
  memset(g_nSendPacket, 0, sizeof g_nSendPacket);
  const bool wide = DACBit() != 0;
  const int bytesPerSlot = wide ? 16 : 12;
  const int slotsPerBlock = wide ? 3 : 5;
  const int type = g_WaveformType;
  int previous[8] = {};
  for (int b = 0; b < kPacketBlocks; ++b) {
    unsigned char* block = g_nSendPacket + b * kBlockSize;
    block[0] = 0x01;
    block[1] = sequence++;
    for (int j = 0; j < slotsPerBlock; ++j) {
      int frame[8];
      if (playing) PrepareRawData(frame);
      else memcpy(frame, previous, sizeof frame);
      WriteSlot(block + 4 + bytesPerSlot * j, frame, bytesPerSlot);
      memcpy(previous, frame, sizeof frame);
      if (!playing) continue;

      ++g_nSampleCurrent;
      bool ended = false;
      if (type == WT_TARNWELL) {
        ended = !g_bPlayLoop.load() &&
                g_nSampleCurrent / 1000.0 >= static_cast<double>(g_nSampleCount) / g_nSampleRate;
      } else if (!IsGeneratedWaveform(type) && g_nSampleCurrent == g_nSampleCount) {
        g_nSampleCurrent = g_nStartPosition;
        ended = !g_bPlayLoop.load();
      }
      if (ended) {
        playing = 0;
        break;  // the rest of this block stays zero bytes
      }
      g_nNoiseCurrent = (g_nNoiseCurrent + 1) % kNoiseSamples;
    }
  }
  g_nSendPacket[kMarkerOffset] = kMarker;
}

int SendPacket(unsigned char& sequence, int& playing) {
  BuildPacket(sequence, playing);
  return DeviceWriteData(g_nSendPacket, kPacketSize, 0);
}
