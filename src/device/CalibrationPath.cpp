// Path of the connected device's calibration file, named after its serial number.
//
// The serial text comes from the device. Only a text that cannot leave the calibration directory
// or smuggle control bytes into a file name is used; any other device gets no file.
#include <cstdio>
#include <cstring>

#include "device/DeviceProtocol.h"
#include "device/Locations.h"

bool IsSafeSerialText(const char* serial) {
  if (strstr(serial, "..") != nullptr) return false;
  for (const char* c = serial; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '/' || byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

const char* GetDACFilePath() {
  static char s_szPath[512];
  char hwInfo[kSerialTextSize];
  char serial[kSerialTextSize];
  GetSerialTexts(hwInfo, serial);
  if (!IsSafeSerialText(serial)) return nullptr;
  const int length = snprintf(s_szPath, sizeof s_szPath, "%s/RHEO_DAC%s.txt",
                              CalibrationDirectory(), serial);
  if (length < 0 || length >= static_cast<int>(sizeof s_szPath)) return nullptr;
  return s_szPath;
}
