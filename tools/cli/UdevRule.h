// The udev rule of a simulator, made from the device itself: its USB vendor and product ids and
// serial string as sysfs shows them, and the rules file that holds one such line per simulator.
// Every text read from the device is checked before it goes into a rule: a device that reports
// quotes or slashes in its serial could otherwise write rule text or a link outside /dev/rheo.
#ifndef RHEO_CLI_UDEV_RULE_H
#define RHEO_CLI_UDEV_RULE_H

#include <string>
#include <vector>

struct UsbIdentity {
  int port = -1;       // ttyACM<port>
  std::string vendor;  // four lowercase hex digits, as sysfs writes them
  std::string product;
  std::string serial;  // letters, digits, '.', '_' and '-'; not starting with '.'
};

// The ttyACM numbers sysfs knows (<sysDir>/class/tty/ttyACM<n>), ascending.
std::vector<int> AcmPortsInSysfs(const std::string& sysDir);
// Reads <sysDir>/class/tty/ttyACM<port>/device/../{idVendor,idProduct,serial}. False with a
// sentence in error when the node or an id is missing or a text cannot be used in a rule.
bool ReadUsbIdentity(const std::string& sysDir, int port, UsbIdentity& identity,
                     std::string& error);

// The rule line for that device (no newline).
std::string UdevRuleLine(const UsbIdentity& identity);
// The rules file's text with the line for identity: the header, the lines of other simulators
// kept from oldText (empty when there is no file yet), then this device's line.
std::string MergeUdevRules(const std::string& oldText, const UsbIdentity& identity);

// Replaces path by a file of mode 0644 holding text: written to a new file in the same folder,
// flushed to disk, then renamed over path, so udev never reads half a file. An existing path
// that is not a regular file is left alone and refused. oldText gets what path held before.
bool ReadRulesFile(const std::string& path, std::string& oldText, std::string& error);
bool ReplaceRulesFile(const std::string& path, const std::string& text, std::string& error);

#endif  // RHEO_CLI_UDEV_RULE_H
