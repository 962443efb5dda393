// Device identity against virtual simulators: the block and its serial forms, the older
// model-information path, rewriting the block and the manufacturing area, the direct DAC commands,
// and the calibration file path a device's serial text yields.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "device/Locations.h"

namespace {

using devsim::MessageKind;
using std::chrono::seconds;

// Builds a 64-byte identity block with a valid 12 55 AA header, leaving bytes not set here at
// zero. Bytes 6 and 7 are the letters of the serial text, 8 and 9 its two-digit numbers, 10 the
// serial group, and 11 and 12 the serial number, high byte first: 0x00, 0x7B reads as 123.
std::vector<uint8_t> Block(unsigned char b6, unsigned char b7, unsigned char b8, unsigned char b9,
                           unsigned char b10, unsigned char b11, unsigned char b12) {
  std::vector<uint8_t> block(64, 0);
  block[0] = 0x12, block[1] = 0x55, block[2] = 0xAA;
  block[6] = b6, block[7] = b7, block[8] = b8, block[9] = b9, block[10] = b10;
  block[11] = b11, block[12] = b12;
  block[13] = 3, block[14] = 1, block[15] = 2;
  return block;
}

class IdentityTest : public SimulatorTest {
 protected:
  // Claims a simulator made with options and reads its identity, as the connection thread does.
  bool Identify(const devsim::Options& options, devsim::VirtualSimulator** simulator = nullptr) {
    auto& started = StartSimulator(0, options);
    if (simulator != nullptr) *simulator = &started;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns bool.
    EXPECT_TRUE(FindDevice(0));
    const bool hasBlock = ReadDeviceHWInfo();
    DeviceMarkReady(DeviceClaimId());  // the steps are done: host commands may go out
    return hasBlock;
  }
  // The device is closed before the base fixture cleans up. Tests that loop over several devices
  // also call this at the end of each pass, so it runs once more after the last one and has to
  // cope with a device that is already closed.
  void TearDown() override {
    DeviceClose();
    SimulatorTest::TearDown();
  }
  // The serial is passed without its two leading letters: "TA1605123" has its file under
  // "1605123".
  static std::string CalibrationPath(const char* serial) {
    return std::string(CalibrationDirectory()) + "/RHEO_DAC" + serial + ".txt";
  }
  // A null path becomes readable text, since building a std::string from a null pointer is
  // undefined.
  static std::string DACFilePath() {
    const char* path = GetDACFilePath();
    return path != nullptr ? path : "(none)";
  }
};

TEST_F(IdentityTest, DefaultBlockGivesSerialDacWidthAndCalibrationPath) {
  ASSERT_TRUE(Identify({}));
  EXPECT_STREQ(RHEOGetSerialNumber(), "TA1605123");
  EXPECT_EQ(g_nDACBit, 0);
  EXPECT_EQ(DACFilePath(), CalibrationPath("1605123"));

  MODEL_INFORMATION info = {};
  EXPECT_TRUE(RHEOGetDeviceInformation(&info));
  EXPECT_STREQ(info.szModel, "RHEO 2.0");
  EXPECT_STREQ(info.szSerialNumber, "TA1605123");
  HW_INFORMATION_EX hw = {};
  ASSERT_TRUE(GetHWInfo(&hw));
  EXPECT_EQ(hw.nHWInfo1, 1);
  EXPECT_EQ(hw.nHWInfo2, 2);
  EXPECT_EQ(hw.nHWInfo3, 3);
}

// The two blocks differ only in byte 8, on either side of the limit: 20 keeps g_nDACBit at 0, 21
// sets it to 1. The serial text joins the letters, 20 or 21, 05, a dash, group 17 and the number
// 123 padded to four digits.
TEST_F(IdentityTest, ModelNumberAboveTwentyMeansSixteenBitCodes) {
  const struct {
    std::vector<uint8_t> block;
    int dacBit;
    const char* text;
  } cases[] = {
      {Block('A', 'B', 20, 5, 17, 0x00, 0x7B), 0, "TAB2005-170123"},
      {Block('A', 'B', 21, 5, 17, 0x00, 0x7B), 1, "TAB2105-170123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    devsim::Options options;
    options.block = c.block;
    ASSERT_TRUE(Identify(options));
    EXPECT_EQ(g_nDACBit, c.dacBit);
    EXPECT_STREQ(RHEOGetSerialNumber(), c.text);
    TearDown();
  }
}

TEST_F(IdentityTest, BlockWithWrongHeaderCountsAsNoBlock) {
  devsim::Options options;
  // Model number 21 would set g_nDACBit to 1 if the block were accepted, so the 0 expected below
  // shows that its contents were ignored.
  options.block = Block('A', 'B', 21, 5, 16, 0x00, 0x7B);
  options.block[0] = 0x13;
  EXPECT_FALSE(Identify(options));
  EXPECT_EQ(g_bIsISPSupported, 0);
  EXPECT_EQ(g_nDACBit, 0);
  EXPECT_STREQ(g_strHWInfo, "");
  EXPECT_STREQ(g_strSerialNumber, "");
  EXPECT_STREQ(RHEOGetSerialNumber(), "TR");
}

// The text is 19 characters long and the last serial digit is the 18th. A reply of 18 therefore
// still gives the whole serial, while 17 cuts it and leaves just the prefix "TR".
TEST_F(IdentityTest, DeviceWithoutBlockIsNamedByItsModelInformation) {
  const struct {
    int length;
    const char* serialNumber;
  } cases[] = {{19, "TR1605123"}, {18, "TR1605123"}, {17, "TR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    devsim::Options options;
    options.noBlock = true;
    options.modelInfo = "RHEO2.0  TR1605123 ";
    options.modelInfoLength = c.length;
    EXPECT_FALSE(Identify(options));
    EXPECT_STREQ(RHEOGetSerialNumber(), c.serialNumber);
    if (c.length >= 18) {
      EXPECT_EQ(DACFilePath(), CalibrationPath("1605123"));
    }
    MODEL_INFORMATION_EX model;
    // The fill pattern makes a write visible: the serial number must still read 0x5A5A5A5A after
    // the failed call.
    memset(&model, 0x5A, sizeof model);
    EXPECT_FALSE(GetModelInfo(&model)) << "no extended record without a block";
    EXPECT_EQ(model.nSerialNumber, 0x5A5A5A5A);
    TearDown();
  }
}

// Each serial is seven characters, padded to eight after the 11-character prefix to make a
// 19-character reply. The text is kept as the device sent it, but no calibration path may be
// formed from it.
TEST_F(IdentityTest, HostileSerialTextNeverNamesAFile) {
  for (const char* serial : {"../../x", "ab/..cd", "1\x01\x02\x03xyz"}) {
    SCOPED_TRACE(serial);
    devsim::Options options;
    options.noBlock = true;
    options.modelInfo = std::string("RHEO2.0  TR") + serial + std::string(8 - strlen(serial), ' ');
    ASSERT_EQ(options.modelInfo.size(), 19u);
    EXPECT_FALSE(Identify(options));
    EXPECT_EQ(std::string(g_strSerialNumber), std::string(serial).substr(0, 7));
    EXPECT_EQ(GetDACFilePath(), nullptr);
    TearDown();
  }
}

TEST_F(IdentityTest, UpdatedBlockIsReadBack) {
  devsim::VirtualSimulator* simulator = nullptr;
  ASSERT_TRUE(Identify({}, &simulator));
  MODEL_INFORMATION_EX model = {};
  ASSERT_TRUE(GetModelInfo(&model));
  // Compared as four raw bytes, because the third and fourth are numbers (20 and 5) rather than
  // text.
  EXPECT_EQ(memcmp(model.szModelCode, "RH\x14\x05", 4), 0);
  EXPECT_EQ(model.nSerialNumber, 123);
  EXPECT_EQ(model.nSerialGroup, 16);

  // Going from 20 to 21 also crosses the DAC width limit, so the read below must change g_nDACBit
  // as well as the serial text.
  model.szModelCode[2] = 21;
  model.szModelCode[3] = 7;
  model.nSerialNumber = 4321;
  model.nSerialGroup = 17;
  HW_INFORMATION_EX hw = {9, 8, 7};
  ASSERT_TRUE(UpdateDeviceInformation(&model, &hw));
  EXPECT_EQ(simulator->Block()[3], 0xFF) << "the write carries the operation byte";

  ASSERT_TRUE(ReadDeviceHWInfo());  // a fresh read, as after a reconnection
  MODEL_INFORMATION_EX readBack = {};
  HW_INFORMATION_EX hwBack = {};
  ASSERT_TRUE(GetModelInfo(&readBack));
  ASSERT_TRUE(GetHWInfo(&hwBack));
  EXPECT_EQ(memcmp(readBack.szModelCode, "RH\x15\x07", 4), 0);
  EXPECT_EQ(readBack.nSerialNumber, 4321);
  EXPECT_EQ(readBack.nSerialGroup, 17);
  EXPECT_EQ(hwBack.nHWInfo1, 9);
  EXPECT_EQ(hwBack.nHWInfo2, 8);
  EXPECT_EQ(hwBack.nHWInfo3, 7);
  EXPECT_EQ(g_nDACBit, 1);
  EXPECT_STREQ(RHEOGetSerialNumber(), "TRH2107-174321");
}

TEST_F(IdentityTest, ManufacturingAreaRoundTrips) {
  devsim::VirtualSimulator* simulator = nullptr;
  ASSERT_TRUE(Identify({}, &simulator));
  // The array holds 19 characters and a terminating zero, four bytes more than the area stores.
  const unsigned char written[20] = "0123456789abcdefXYZ";
  ASSERT_TRUE(WriteMfgInfo(written, sizeof written));
  ASSERT_TRUE(ReadDeviceHWInfo());
  unsigned char read[40];
  // Zeroed first so that read[16] tells the cases apart: it would be 'X' if more than 16 bytes had
  // come back.
  memset(read, 0, sizeof read);
  ASSERT_TRUE(ReadMfgInfo(read, sizeof read));
  EXPECT_EQ(memcmp(read, written, 16), 0);
  EXPECT_EQ(read[16], 0) << "only 16 bytes are copied";
  const std::vector<uint8_t> block = simulator->Block();
  // The area is the last 16 bytes of the 64-byte block, 48 to 63.
  EXPECT_EQ(memcmp(block.data() + 48, written, 16), 0);
}

TEST_F(IdentityTest, DirectDacCommandsReachTheDevice) {
  devsim::Options options;
  options.linkId = 0x5C;
  devsim::VirtualSimulator* simulator = nullptr;
  Identify(options, &simulator);
  for (int code : {0x800, 0xFFF, 0x1FFF}) EXPECT_EQ(DACSendStaticValue(code), 64) << code;
  // The simulator receives the commands on its own time, so their codes are read only once all
  // three have been counted.
  ASSERT_TRUE(simulator->WaitForCount(MessageKind::StaticDac, 3, seconds(5)));
  const auto codes = simulator->StaticDacCodes();
  ASSERT_EQ(codes.size(), 3u);
  // 0x1FFF loses bit 12 and arrives as 0xFFF, and each code must appear on all eight channels.
  const int expected[] = {0x800, 0xFFF, 0xFFF};  // bit 12 is not sent
  for (size_t i = 0; i < 3; ++i)
    for (int channel = 0; channel < 8; ++channel) EXPECT_EQ(codes[i][channel], expected[i]);
  EXPECT_EQ(GetLinkID(), 0x5C);
}

// Goes through RHEOConnect instead of Identify, so it also checks that connecting reads the block
// exactly once. The simulator keeps running after RHEOFree, and the wait allows for the close
// command being counted a little later.
TEST_F(IdentityTest, FreeSendsTheCloseCommand) {
  auto& simulator = StartSimulator(0);
  ASSERT_TRUE(RHEOConnect(0, 5000));
  EXPECT_EQ(simulator.Count(MessageKind::BlockRead), 1u);
  EXPECT_STREQ(RHEOGetSerialNumber(), "TA1605123");
  RHEOFree();
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5)));
}

}  // namespace
