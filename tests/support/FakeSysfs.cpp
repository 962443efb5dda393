/*
 * Builds the tree from real directories, relative symlinks and small text files, so it resolves
 * wherever root lies.
 */
#include "FakeSysfs.h"

#include <filesystem>
#include <fstream>

void AddFakeUsbTty(const std::string& root, int port, const std::string& vendor,
                   const std::string& product, const std::optional<std::string>& serial) {
  namespace fs = std::filesystem;
  const std::string node = "ttyACM" + std::to_string(port);
  // Port 0 becomes device 1-1, port 1 becomes 1-2, so ports never share attribute files.
  const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port + 1);
  const std::string interface = "1-" + std::to_string(port + 1) + ":1.0";
  fs::create_directories(root + "/" + usb + "/" + interface + "/tty/" + node);
  fs::create_directories(root + "/class/tty");
  // Three levels up from the node's folder is the USB device. Adding the same port twice under one
  // root throws here, because the link already exists.
  fs::create_symlink("../../../" + interface, root + "/" + usb + "/" + interface + "/tty/" + node + "/device");
  fs::create_symlink("../../" + usb + "/" + interface + "/tty/" + node, root + "/class/tty/" + node);
  std::ofstream(root + "/" + usb + "/idVendor") << vendor << "\n";
  std::ofstream(root + "/" + usb + "/idProduct") << product << "\n";
  if (serial) std::ofstream(root + "/" + usb + "/serial") << *serial << "\n";
}
