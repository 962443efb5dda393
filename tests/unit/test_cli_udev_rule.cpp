// The udev rule of `rheo udev-rule`: what is read from a sysfs tree, what a device's texts may
// put into a rule, and how the rules file keeps one line per simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeSysfs.h"
#include "TempDir.h"
#include "UdevRule.h"

namespace {

// A file that cannot be opened reads as an empty text, so compare the result with a text that is
// not empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Vendor and product are the same for all, so two of these differ only in port and serial. That
// lets the merge test show that the serial, not the port, decides which line is replaced.
UsbIdentity Identity(int port, const char* serial) {
  UsbIdentity identity;
  identity.port = port;
  identity.vendor = "1d6b";
  identity.product = "0104";
  identity.serial = serial;
  return identity;
}

TEST(UdevRule, TheRuleMatchesTheDeviceAndNamesItsLink) {
  TempDir sys("rheo-sysfs");
  // Port 3 is made before port 0 on purpose: the list of ports must come back in ascending order,
  // not in the order of creation.
  AddFakeUsbTty(sys.Path(), 3, "1d6b", "0104", "TA1605123");
  AddFakeUsbTty(sys.Path(), 0, "2e8a", "000a", "B-2.x_1");
  std::filesystem::create_directories(sys.File("class/tty/tty0"));
  std::filesystem::create_directories(sys.File("class/tty/ttyACM04"));  // not a node name
  EXPECT_EQ(AcmPortsInSysfs(sys.Path()), (std::vector<int>{0, 3}));

  UsbIdentity identity;
  std::string error;
  ASSERT_TRUE(ReadUsbIdentity(sys.Path(), 3, identity, error)) << error;
  EXPECT_EQ(identity.port, 3);
  // The port is not part of the rule: KERNEL matches any ttyACM number, so the link follows the
  // simulator when it is plugged in again and gets another one. The serial both selects the device
  // and names its link.
  EXPECT_EQ(UdevRuleLine(identity),
            "SUBSYSTEM==\"tty\", KERNEL==\"ttyACM[0-9]*\", ATTRS{idVendor}==\"1d6b\", "
            "ATTRS{idProduct}==\"0104\", ATTRS{serial}==\"TA1605123\", "
            "ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"plugdev\", MODE=\"0660\", "
            "TAG+=\"uaccess\", SYMLINK+=\"rheo/by-serial/TA1605123\"");
  // The identity of port 3 is reused here, so a second read must overwrite what the first one
  // left. The serial has '-', '.' and '_' inside it, which are allowed; only a leading '.' is not.
  ASSERT_TRUE(ReadUsbIdentity(sys.Path(), 0, identity, error)) << error;
  EXPECT_EQ(identity.serial, "B-2.x_1");
  EXPECT_EQ(identity.vendor + ":" + identity.product, "2e8a:000a");
}

// Whatever a device reports goes into a root-owned rule and names a link under /dev: quotes,
// glob characters, slashes, a leading dot or control characters must not get there.
TEST(UdevRule, DevicesThatCannotBeDescribedSafelyAreRefusedWithWhy) {
  // A serial that is absent (nullopt) and one that is empty are separate cases with separate
  // messages. The row of 65 characters is one past the limit of 64.
  const struct {
    const char* what;
    const char* vendor;
    const char* product;
    std::optional<std::string> serial;
    std::string error;
  } cases[] = {
      {"no serial", "1d6b", "0104", std::nullopt,
       "ttyACM0 (1d6b:0104) reports no serial string; a stable link needs one."},
      {"a quote", "1d6b", "0104", "A\", RUN+=\"/bin/x",
       "ttyACM0 reports the serial 'A\", RUN+=\"/bin/x', which cannot name a link (letters, "
       "digits, '.', '_' and '-' only, up to 64, not starting with '.')."},
      {"a path", "1d6b", "0104", "../../sda",
       "ttyACM0 reports the serial '../../sda', which cannot name a link (letters, digits, '.', "
       "'_' and '-' only, up to 64, not starting with '.')."},
      {"a glob", "1d6b", "0104", "TA*",
       "ttyACM0 reports the serial 'TA*', which cannot name a link (letters, digits, '.', '_' "
       "and '-' only, up to 64, not starting with '.')."},
      {"a control character", "1d6b", "0104", std::string("TA\x1b[2J"),
       "ttyACM0 reports the serial 'TA\\x1b[2J', which cannot name a link (letters, digits, "
       "'.', '_' and '-' only, up to 64, not starting with '.')."},
      {"empty", "1d6b", "0104", "",
       "ttyACM0 reports the serial '', which cannot name a link (letters, digits, '.', '_' and "
       "'-' only, up to 64, not starting with '.')."},
      {"65 characters", "1d6b", "0104", std::string(65, 'A'),
       "ttyACM0 reports the serial '" + std::string(65, 'A') + "', which cannot name a link "
       "(letters, digits, '.', '_' and '-' only, up to 64, not starting with '.')."},
      {"ids that are no ids", "1D6B", "01 4", "TA1",
       "ttyACM0 reports USB ids '1D6B':'01 4', which are not four hex digits each."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sys("rheo-sysfs");
    AddFakeUsbTty(sys.Path(), 0, c.vendor, c.product, c.serial);
    UsbIdentity identity;
    std::string error;
    EXPECT_FALSE(ReadUsbIdentity(sys.Path(), 0, identity, error));
    // The full text is compared because it also shows how the serial is printed: the escape
    // character comes out as the four characters \x1b, so a message cannot send control sequences
    // to the terminal.
    EXPECT_EQ(error, c.error);
    // The port is -1 in an identity that has not been filled. A caller that overlooks the result
    // thus does not hold a half-read device.
    EXPECT_EQ(identity.port, -1) << "nothing is taken from a refused device";
  }
  TempDir sys("rheo-sysfs");
  UsbIdentity identity;
  std::string error;
  EXPECT_FALSE(ReadUsbIdentity(sys.Path(), 1, identity, error));
  EXPECT_EQ(error, "sysfs has no ttyACM1 (" + sys.Path() + "/class/tty/ttyACM1): is the "
                   "simulator plugged in? 'dmesg' shows what the system made of it.");
  // The ids are looked for in the parent of the device entry. In a real sysfs that entry is a link
  // to the USB interface, whose parent is the device; here it is a plain directory, so its parent
  // is ttyACM2 itself, which has no ids.
  std::filesystem::create_directories(sys.File("class/tty/ttyACM2/device"));  // not USB
  EXPECT_FALSE(ReadUsbIdentity(sys.Path(), 2, identity, error));
  EXPECT_EQ(error, "ttyACM2 is not a USB device (no idVendor and idProduct in " + sys.Path() +
                       "/class/tty/ttyACM2/device/..).");
}

// Each change takes three steps: read the file, merge one identity into its text, write the whole
// text back. The merge works on the text alone, so the text must be read again after each write or
// the next merge would lose the line before.
TEST(UdevRule, TheRulesFileKeepsOneLinePerSimulatorAndWhatElseItHolds) {
  TempDir dir("rheo-rules");
  const std::string path = dir.File("60-rheo.rules");
  std::string text, error;
  ASSERT_TRUE(ReadRulesFile(path, text, error)) << "no file yet is an empty one: " << error;
  EXPECT_EQ(text, "");
  ASSERT_TRUE(ReplaceRulesFile(path, MergeUdevRules(text, Identity(0, "TA1")), error)) << error;
  ASSERT_TRUE(ReadRulesFile(path, text, error));
  // The note goes in after the line of TA1, so the later merges have to carry a foreign line that
  // stands between two rules.
  text += "# the bench's own note\n";
  ASSERT_TRUE(ReplaceRulesFile(path, MergeUdevRules(text, Identity(1, "TA2")), error));
  ASSERT_TRUE(ReadRulesFile(path, text, error));
  // The same simulator again, now on another port: its line is replaced, not added.
  ASSERT_TRUE(ReplaceRulesFile(path, MergeUdevRules(text, Identity(2, "TA1")), error));

  // The header is cut from a merge into an empty text, up to the first rule, so its wording can
  // change without touching this test.
  const std::string expected = MergeUdevRules("", Identity(0, "TA2"));
  const std::string header = expected.substr(0, expected.find("SUBSYSTEM"));
  // Before the last merge the file holds the header, TA1, the note and TA2. The old TA1 line is
  // taken out and the new one goes to the end, which leaves the note first and TA1 last.
  EXPECT_EQ(ReadAll(path), header + "# the bench's own note\n" +
                               UdevRuleLine(Identity(1, "TA2")) + "\n" +
                               UdevRuleLine(Identity(2, "TA1")) + "\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type from st_mode but keeps the setuid, setgid and sticky bits, so
  // none of these may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The distance to a default iterator, which is the end, counts the directory's entries; the
  // rules file must be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
      << "no temporary file is left";
}

TEST(UdevRule, ARulesFileThatIsNotARegularFileIsLeftAlone) {
  TempDir dir("rheo-rules");
  const std::string path = dir.File("60-rheo.rules");
  std::ofstream(dir.File("elsewhere")) << "x\n";
  // The link leads to an existing regular file, so a check that follows links would accept it. The
  // path itself has to be examined.
  std::filesystem::create_symlink(dir.File("elsewhere"), path);
  std::string text, error;
  EXPECT_FALSE(ReadRulesFile(path, text, error));
  EXPECT_EQ(error, "'" + path + "' is not a regular file; it is left alone (remove it first).");
  EXPECT_EQ(ReadAll(dir.File("elsewhere")), "x\n");
}

}  // namespace
