// The hardware-information block: reading it after each connection (or the model query of a
// device without one), the serial texts and DAC width derived from it, the records handed to
// callers, rewriting it, and the manufacturing area.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "platform/Thread.h"

// Bytes of the last read, whether or not its header was found; the GetModelInfo and GetHWInfo
// calls test g_bIsISPSupported before decoding it.
unsigned char g_DeviceHWInfo[kHWInfoSize] = {};
int g_bIsISPSupported = 0;
int g_nDACBit = 0;
char g_strHWInfo[kSerialTextSize] = "";
char g_strSerialNumber[kSerialTextSize] = "";

namespace {

// Not recursive: a function that takes it must release it before calling another that does.
pthread_mutex_t g_IdentityMutex = PTHREAD_MUTEX_INITIALIZER;

struct IdentityLock {
  IdentityLock() { pthread_mutex_lock(&g_IdentityMutex); }
  ~IdentityLock() { pthread_mutex_unlock(&g_IdentityMutex); }
  IdentityLock(const IdentityLock&) = delete;
  IdentityLock& operator=(const IdentityLock&) = delete;
};

constexpr unsigned int kBlockReplyPauseMs = 300;
// 48 + 16 = 64, so the manufacturing area is the tail of the block.
constexpr int kMfgOffset = 48;
constexpr unsigned long kMfgSize = 16;
constexpr int kModelNumberOf16BitDevices = 21;  // model numbers above 20 take 16-bit codes

// High byte first: bytes 1 and 44 give 300.
int SerialNumberOf(const unsigned char* block) { return block[11] * 256 + block[12]; }

}  // namespace

void FormatSerialTexts(const unsigned char* block, char* hwInfo, char* serialNumber) {
  // Byte 10 selects the layout. With 'A' in byte 6, 3 in byte 9, 12 in byte 10 and serial 45, the
  // texts are "TA1203045" and, without the first two characters, "1203045".
  if (block[10] <= 16) {
    snprintf(hwInfo, kSerialTextSize, "T%c%02d%02d%03d", block[6], block[10], block[9],
             SerialNumberOf(block));
    snprintf(serialNumber, kSerialTextSize, "%s", hwInfo + 2);
  } else {
    // With 'A', 'B', 21, 3, 17 in bytes 6 to 10 and serial 300 this gives "TAB2103-170300";
    // skipping five characters leaves "03-170300".
    snprintf(hwInfo, kSerialTextSize, "T%c%c%02d%02d-%02d%04d", block[6], block[7], block[8],
             block[9], block[10], SerialNumberOf(block));
    snprintf(serialNumber, kSerialTextSize, "%s", hwInfo + 5);
  }
}

bool DoGetModelInfo(MODEL_INFORMATION* info) {
  unsigned char reply[kModelReplyLength] = {};
  // A reply shorter than kModelReplyLength passes once it reaches the minimum; -1 fails the same
  // test, and info is then left untouched.
  if (DeviceExchange(&kModelQueryCommand, 1, 0, nullptr, 0, reply, kModelReplyLength) <
      kModelReplyMinimum)
    return false;
  // The fields are padded with spaces and get no terminating zero, so callers must copy by length.
  // Reply byte 8 is skipped.
  memset(info, ' ', sizeof *info);
  memcpy(info->szModel, reply, 8);
  memcpy(info->szSerialNumber, reply + 9, 9);
  return true;
}

// Refreshes the block and texts but leaves g_bIsISPSupported and g_nDACBit alone; ReadDeviceHWInfo
// sets those.
bool DoReadDeviceHWInfo() { return ReadIdentity() != IdentitySource::None; }

IdentitySource ReadIdentity() {
  {
    // Cleared before the exchange, so a failed read cannot leave the previous device's serial
    // number in place. The lock is released again because the transfer may take long.
    IdentityLock lock;
    g_strHWInfo[0] = '\0';
    g_strSerialNumber[0] = '\0';
  }
  // The block is searched for by its header; raw keeps the first 64 bytes as they came, which
  // stand as the block when no header was found in them.
  unsigned char block[kHWInfoSize] = {};
  unsigned char raw[kHWInfoSize] = {};
  int received = 0;
  const int got = DeviceExchange(kReadBlockCommand, sizeof kReadBlockCommand, kBlockReplyPauseMs,
                                 kBlockHeader, sizeof kBlockHeader, block, kHWInfoSize, &received,
                                 raw);
  {
    IdentityLock lock;
    memcpy(g_DeviceHWInfo, got == kHWInfoSize ? block : raw, kHWInfoSize);
  }
  // The texts are formatted in local buffers and copied under one lock, so GetSerialTexts never
  // sees half of a pair.
  if (got == kHWInfoSize) {
    char hwInfo[kSerialTextSize];
    char serialNumber[kSerialTextSize];
    FormatSerialTexts(block, hwInfo, serialNumber);
    IdentityLock lock;
    memcpy(g_strHWInfo, hwInfo, kSerialTextSize);
    memcpy(g_strSerialNumber, serialNumber, kSerialTextSize);
    return IdentitySource::Block;
  }
  // A whole block with a wrong header: a device without a block and without a serial number.
  if (received >= kHWInfoSize) return IdentitySource::DamagedBlock;

  // No block: an older device names its serial number in the model information, reply bytes
  // 11 to 17.
  MODEL_INFORMATION info = {};
  if (!DoGetModelInfo(&info)) return IdentitySource::None;
  IdentityLock lock;
  // szSerialNumber starts at reply byte 9, hence the offset of 2. The terminator is added by hand,
  // and g_strHWInfo stays empty for such a device.
  memcpy(g_strSerialNumber, info.szSerialNumber + 2, 7);
  g_strSerialNumber[7] = '\0';
  return IdentitySource::ModelInformation;
}

bool ReadDeviceHWInfo(bool* answered) {
  const IdentitySource source = ReadIdentity();
  // A damaged block counts as answered although the function returns false.
  if (answered != nullptr) *answered = source != IdentitySource::None;
  const bool hasBlock = source == IdentitySource::Block;
  IdentityLock lock;
  g_bIsISPSupported = hasBlock ? 1 : 0;
  // Byte 8 counts only in a valid block, since otherwise the array holds raw input. Model number
  // 21 gives 1, 20 gives 0.
  g_nDACBit = hasBlock && g_DeviceHWInfo[8] >= kModelNumberOf16BitDevices ? 1 : 0;
  return hasBlock;
}

int IsISPSupported() {
  IdentityLock lock;
  return g_bIsISPSupported;
}

int DACBit() {
  IdentityLock lock;
  return g_nDACBit;
}

void GetSerialTexts(char* hwInfo, char* serialNumber) {
  IdentityLock lock;
  memcpy(hwInfo, g_strHWInfo, kSerialTextSize);
  memcpy(serialNumber, g_strSerialNumber, kSerialTextSize);
}

RHEO_API bool GetModelInfo(MODEL_INFORMATION* info) {
  memcpy(info->szModel, "RHEO 2.0", 9);  // the field's last 7 bytes are left as they were
  IdentityLock lock;
  if (g_bIsISPSupported) {
    // A text that would not fit with its terminator is not copied, and the field keeps its
    // content.
    if (strlen(g_strHWInfo) < sizeof info->szSerialNumber)
      memcpy(info->szSerialNumber, g_strHWInfo, strlen(g_strHWInfo) + 1);
  } else {
    // Without a block the prefix is fixed: serial text "1234567" becomes "TR1234567".
    memcpy(info->szSerialNumber, "TR", 2);
    if (strlen(g_strSerialNumber) < sizeof info->szSerialNumber - 2)
      memcpy(info->szSerialNumber + 2, g_strSerialNumber, strlen(g_strSerialNumber) + 1);
  }
  return true;
}

RHEO_API bool GetModelInfo(MODEL_INFORMATION_EX* info) {
  IdentityLock lock;
  if (!g_bIsISPSupported) return false;
  info->szModelCode[0] = 'R';
  info->szModelCode[1] = 'H';
  // These two are the plain byte values, not digits: model number 21 is stored as the character
  // with code 21.
  info->szModelCode[2] = static_cast<char>(g_DeviceHWInfo[8]);
  info->szModelCode[3] = static_cast<char>(g_DeviceHWInfo[9]);
  info->nSerialNumber = SerialNumberOf(g_DeviceHWInfo);
  info->nSerialGroup = g_DeviceHWInfo[10];
  return true;
}

RHEO_API bool GetHWInfo(HW_INFORMATION_EX* info) {
  IdentityLock lock;
  if (!g_bIsISPSupported) return false;
  // The order 14, 15, 13 matches the one UpdateDeviceInformation writes; change both together.
  info->nHWInfo1 = g_DeviceHWInfo[14];
  info->nHWInfo2 = g_DeviceHWInfo[15];
  info->nHWInfo3 = g_DeviceHWInfo[13];
  return true;
}

bool DoUpdateFlashTable() {
  unsigned char block[kHWInfoSize];
  {
    // Sends a copy, so the identity lock is not held during the transfer.
    IdentityLock lock;
    memcpy(block, g_DeviceHWInfo, kHWInfoSize);
  }
  unsigned char reply[kHWInfoSize];
  return DeviceExchange(block, kHWInfoSize, 0, nullptr, 0, reply, kHWInfoSize) ==
         kHWInfoSize;  // the echo is not examined
}

RHEO_API bool UpdateDeviceInformation(MODEL_INFORMATION_EX* model, HW_INFORMATION_EX* hw) {
  if (model == nullptr || hw == nullptr || !DeviceIsReady()) return false;
  {
    // This scope must end before DoUpdateFlashTable, which takes the same mutex. The new values
    // are merged into the stored block, so bytes not assigned here go back to the device as they
    // were read.
    IdentityLock lock;
    if (!g_bIsISPSupported) return false;
    for (int i = 0; i < 4; ++i) g_DeviceHWInfo[6 + i] = static_cast<unsigned char>(model->szModelCode[i]);
    g_DeviceHWInfo[10] = static_cast<unsigned char>(model->nSerialGroup & 0xFF);
    // Only the low 16 bits are stored: 300 becomes 1 and 44, as SerialNumberOf expects.
    g_DeviceHWInfo[11] = static_cast<unsigned char>((model->nSerialNumber >> 8) & 0xFF);
    g_DeviceHWInfo[12] = static_cast<unsigned char>(model->nSerialNumber & 0xFF);
    g_DeviceHWInfo[14] = static_cast<unsigned char>(hw->nHWInfo1 & 0xFF);
    g_DeviceHWInfo[15] = static_cast<unsigned char>(hw->nHWInfo2 & 0xFF);
    g_DeviceHWInfo[13] = static_cast<unsigned char>(hw->nHWInfo3 & 0xFF);
    g_DeviceHWInfo[3] = 0xFF;
  }
  if (!DoUpdateFlashTable()) return false;
  // Reading back replaces the edited copy with what the device now reports and rebuilds the serial
  // texts from it.
  return DoReadDeviceHWInfo();
}

RHEO_API bool ReadMfgInfo(unsigned char* buffer, unsigned long size) {
  if (buffer == nullptr) return true;
  IdentityLock lock;
  // Served from the stored block without any device traffic; at most 16 bytes are copied, and the
  // rest of a larger buffer is untouched.
  memcpy(buffer, g_DeviceHWInfo + kMfgOffset, std::min(size, kMfgSize));
  return true;
}

RHEO_API bool WriteMfgInfo(const unsigned char* data, unsigned long size) {
  if (!DeviceIsReady()) return false;
  // Null data sends the stored block unchanged. Fewer than 16 bytes replace only the start of the
  // area.
  if (data != nullptr) {
    IdentityLock lock;
    memcpy(g_DeviceHWInfo + kMfgOffset, data, std::min(size, kMfgSize));
  }
  return DoUpdateFlashTable();
}
