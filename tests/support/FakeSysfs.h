// A sysfs tree as the kernel lays out a USB CDC-ACM node, for tests of what is read from it:
// <root>/class/tty/ttyACM<n> -> the node under its USB interface, whose "device" link leads to
// the interface; the interface's parent holds idVendor, idProduct and serial.
#ifndef RHEO_TESTS_FAKE_SYSFS_H
#define RHEO_TESTS_FAKE_SYSFS_H

#include <optional>
#include <string>

// Adds ttyACM<port> under root as a USB device with these attribute texts (written with the
// kernel's newline); a serial of nullopt leaves the attribute out.
void AddFakeUsbTty(const std::string& root, int port, const std::string& vendor,
                   const std::string& product, const std::optional<std::string>& serial);

#endif  // RHEO_TESTS_FAKE_SYSFS_H
