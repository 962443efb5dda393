// Device identity without a device: serial texts from a block, calibration file names, the
// records before any connection, and the commands' results with no port open.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <chrono>
#include <cstring>

#include "device/DeviceProtocol.h"

namespace {

// Byte 10 selects the form. Up to 16, the text is T, byte 6, byte 10, byte 9 and the number, and
// bytes 7 and 8 are left out. From 17 on, it is T, both letters, bytes 8 and 9, a dash, byte 10
// and the number padded to four digits. The number is big-endian in bytes 11 and 12: 01 00 gives
// 256, shown as 0256.
TEST(SerialTexts, ShortAndLongFormsSplitAtGroupSeventeen) {
  const struct {
    unsigned char b6, b7, b8, b9, b10, b11, b12;
    const char* hwInfo;
    const char* serial;
  } cases[] = {
      {'A', 0, 20, 5, 16, 0x00, 0x7B, "TA1605123", "1605123"},
      {'A', 'B', 20, 5, 17, 0x00, 0x7B, "TAB2005-170123", "05-170123"},
      {'Z', 'Q', 21, 99, 16, 0xFF, 0xFF, "TZ169965535", "169965535"},
      {'C', 'D', 7, 1, 200, 0x01, 0x00, "TCD0701-2000256", "01-2000256"},
  };
  for (const auto& c : cases) {
    unsigned char block[kHWInfoSize] = {0x12, 0x55, 0xAA};
    block[6] = c.b6, block[7] = c.b7, block[8] = c.b8, block[9] = c.b9, block[10] = c.b10;
    block[11] = c.b11, block[12] = c.b12;
    char hwInfo[kSerialTextSize], serial[kSerialTextSize];
    FormatSerialTexts(block, hwInfo, serial);
    EXPECT_STREQ(hwInfo, c.hwInfo);
    EXPECT_STREQ(serial, c.serial);
  }
}

// The serial becomes part of a file name, so a slash, a double dot, control characters, 0x7F and
// non-ASCII bytes are refused, while an empty text passes.
TEST(CalibrationFile, OnlySafeSerialTextsNameAFile) {
  const struct {
    const char* serial;
    bool safe;
  } cases[] = {
      {"1605123", true}, {"05-170123", true}, {"", true},
      {"../../x", false}, {"a/b", false},     {"..", false},
      {"16\n0512", false}, {"16\x7f", false}, {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeSerialText(c.serial), c.safe) << c.serial;
}

TEST(Identity, BeforeAnyConnection) {
  EXPECT_STREQ(RHEOGetSerialNumber(), "TR");
  MODEL_INFORMATION info;
  // Filled first so that the texts compared below must come from the call.
  memset(&info, 'x', sizeof info);
  EXPECT_TRUE(RHEOGetDeviceInformation(&info));
  EXPECT_STREQ(info.szModel, "RHEO 2.0");
  EXPECT_STREQ(info.szSerialNumber, "TR");

  MODEL_INFORMATION_EX model;
  HW_INFORMATION_EX hw;
  // The fill pattern makes a partial write visible: a call that fails must leave the caller's
  // structures untouched down to the last byte.
  memset(&model, 0x5A, sizeof model);
  memset(&hw, 0x5A, sizeof hw);
  EXPECT_FALSE(GetModelInfo(&model));
  EXPECT_FALSE(GetHWInfo(&hw));
  EXPECT_FALSE(UpdateDeviceInformation(&model, &hw));
  for (size_t i = 0; i < sizeof model; ++i)
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&model)[i], 0x5A) << "byte " << i;
  for (size_t i = 0; i < sizeof hw; ++i)
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&hw)[i], 0x5A) << "byte " << i;
  EXPECT_EQ(g_nDACBit, 0);
}

TEST(Identity, ManufacturingAreaCopiesAtMostSixteenBytes) {
  // The area is bytes 48 to 63 of the stored block; distinct values reveal a wrong offset.
  for (int i = 0; i < 16; ++i) g_DeviceHWInfo[48 + i] = static_cast<unsigned char>(0xA0 + i);
  for (unsigned long size : {4ul, 40ul}) {
    unsigned char buffer[40];
    memset(buffer, 0xEE, sizeof buffer);
    EXPECT_TRUE(ReadMfgInfo(buffer, size));
    // Size 4 copies four bytes, size 40 stops at 16, and the rest of the buffer must keep its 0xEE
    // fill.
    const unsigned long copied = size < 16 ? size : 16;
    for (unsigned long i = 0; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], i < copied ? 0xA0 + i : 0xEE) << "size " << size << " byte " << i;
  }
  // The block is global, so it is cleared for tests that run later in the same process.
  memset(g_DeviceHWInfo, 0, sizeof g_DeviceHWInfo);
}

TEST(Commands, WithoutAPortFailAtOnce) {
  // One limit covers the four commands together, which shows that none of them sits out an answer
  // timeout. The steady clock is immune to changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetLinkID(), 0);
  EXPECT_EQ(DACSendStaticValue(0x800), 0);
  EXPECT_FALSE(APClose());
  EXPECT_FALSE(ReadDeviceHWInfo());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(DACCompensation(nullptr), 0);
}

}  // namespace
