// The device's command protocol beyond identification: the hardware-information block and the
// serial texts derived from it, the model query of older devices, the manufacturing area, stop and
// close, the calibration file path, and the direct DAC commands.
//
// The identity state (block, serial texts, DAC width) is written by the connection thread and read
// by host threads; g_IdentityMutex guards it. It is a leaf lock, never held during a transfer.
#ifndef RHEO_DEVICE_DEVICE_PROTOCOL_H
#define RHEO_DEVICE_DEVICE_PROTOCOL_H

#include <rheo/extra.h>
#include <rheo/rheo.h>

#include "device/Wire.h"

constexpr int kSerialTextSize = 32;

// Identity of the last device read, kept after a disconnection until the next read.
extern unsigned char g_DeviceHWInfo[kHWInfoSize];
extern int g_bIsISPSupported;  // 1: the last read returned a valid block
extern int g_nDACBit;          // 1: 16-bit DAC codes, 0: 12-bit
extern char g_strHWInfo[kSerialTextSize];
extern char g_strSerialNumber[kSerialTextSize];

bool SendCommand(const unsigned char* command, int length, unsigned char* reply, int replyLength);
bool DoGetModelInfo(MODEL_INFORMATION* info);
// Where the serial number of the last read came from. None: neither the block nor the model
// information arrived whole, so the device has no identity and must not be claimed.
enum class IdentitySource { Block, DamagedBlock, ModelInformation, None };
IdentitySource ReadIdentity();
bool DoReadDeviceHWInfo();
// Reads the identity; true when the device has a block. *answered (optional): it has an identity.
bool ReadDeviceHWInfo(bool* answered = nullptr);
bool DoUpdateFlashTable();
void NotifyToStopOutputing();
bool APClose();

// Builds the two serial texts from a valid block (header already checked).
void FormatSerialTexts(const unsigned char* block, char* hwInfo, char* serialNumber);
// A serial text that can safely name a file: printable, without '/' or "..".
bool IsSafeSerialText(const char* serial);

// <calibration directory>/RHEO_DAC<serial>.txt in a library buffer overwritten by each call;
// null when the serial text is unfit to name a file (the device is then served uncorrected).
const char* GetDACFilePath();

// Copies of the identity for readers on other threads.
int IsISPSupported();
int DACBit();
void GetSerialTexts(char* hwInfo, char* serialNumber);  // kSerialTextSize bytes each

#endif  // RHEO_DEVICE_DEVICE_PROTOCOL_H
