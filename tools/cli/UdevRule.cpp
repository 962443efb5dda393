// Reading a simulator's USB identity from sysfs and writing its udev rule.
#include "UdevRule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Finds the ttyACM ports in sysfs, reads the USB identity behind one and keeps one rule line per
// serial in a udev rules file. ReadUsbIdentity supplies the identity, MergeUdevRules puts its line
// into the text that ReadRulesFile returned, and ReplaceRulesFile stores the result. The
// identity's strings enter the rule unescaped, so the checks in ReadUsbIdentity are what keeps
// quotes, blanks and slashes out of it.
constexpr size_t kMaxSerialLength = 64;

// MergeUdevRules writes these lines and drops equal ones from the old text. After a change of
// wording, the former lines no longer match and stay in files already written.
constexpr const char* kHeader[] = {
    "# Simulators driven by rheo: ModemManager leaves them alone, the group plugdev and the",
    "# desktop user may open them, and each has a stable link /dev/rheo/by-serial/SERIAL.",
    "# Written by 'rheo udev-rule --install', one line per simulator.",
};

// A sysfs attribute's text without its newline; false when it cannot be read.
bool ReadAttribute(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  // One read is enough: 256 bytes leave room beyond the 64 a serial may have, so an overlong one
  // still arrives too long for IsUsableSerial.
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got < 0) return false;
  text.assign(buffer, static_cast<size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return true;
}

// Lowercase digits only: "04ab" passes, "4ab" and "04AB" do not.
bool IsUsbId(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The serial becomes the last part of a link's path and stands between quotes in the rule, which
// is why slashes, quotes and a leading dot are refused.
bool IsUsableSerial(const std::string& text) {
  return !text.empty() && text.size() <= kMaxSerialLength && text[0] != '.' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           // The ranges are written out so that the answer does not depend on the locale, as
           // isalnum would.
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// A device's text as a person can read it in a message, control characters escaped.
std::string Shown(const std::string& text) {
  std::string shown;
  // Unsigned, so that a byte from 0x80 up is not sign-extended and prints as two hex digits. The
  // quote is escaped because it encloses the result.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\'') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return "'" + shown + "'";
}

bool IsHeaderLine(const std::string& line) {
  return std::any_of(std::begin(kHeader), std::end(kHeader),
                     [&](const char* header) { return line == header; });
}

}  // namespace

std::vector<int> AcmPortsInSysfs(const std::string& sysDir) {
  // A folder that cannot be opened gives the same empty list as one without ports.
  std::vector<int> ports;
  DIR* folder = opendir((sysDir + "/class/tty").c_str());
  if (folder == nullptr) return ports;
  while (const dirent* entry = readdir(folder)) {
    int n = -1;
    char rest = 0;
    // The trailing %c makes the count 2 for "ttyACM1x", which is refused. Rebuilding the name
    // refuses "ttyACM01", which would also parse as 1.
    if (sscanf(entry->d_name, "ttyACM%d%c", &n, &rest) == 1 && n >= 0 &&
        std::string(entry->d_name) == "ttyACM" + std::to_string(n))
      ports.push_back(n);
  }
  closedir(folder);
  // readdir promises no order; sorting the numbers puts 2 before 10.
  std::sort(ports.begin(), ports.end());
  return ports;
}

bool ReadUsbIdentity(const std::string& sysDir, int port, UsbIdentity& identity,
                     std::string& error) {
  const std::string node = "ttyACM" + std::to_string(port);
  const std::string tty = sysDir + "/class/tty/" + node;
  struct stat info {};
  if (stat(tty.c_str(), &info) != 0) {
    error = "sysfs has no " + node + " (" + tty + "): is the simulator plugged in? 'dmesg' "
            "shows what the system made of it.";
    return false;
  }
  // device is the USB interface the node belongs to; its parent the USB device with the ids.
  const std::string usb = tty + "/device/..";
  // Filled apart and copied out at the end, so the caller's identity is unchanged whenever this
  // returns false.
  UsbIdentity read;
  read.port = port;
  if (!ReadAttribute(usb + "/idVendor", read.vendor) ||
      !ReadAttribute(usb + "/idProduct", read.product)) {
    error = node + " is not a USB device (no idVendor and idProduct in " + usb + ").";
    return false;
  }
  if (!IsUsbId(read.vendor) || !IsUsbId(read.product)) {
    error = node + " reports USB ids " + Shown(read.vendor) + ":" + Shown(read.product) +
            ", which are not four hex digits each.";
    return false;
  }
  // A serial that is present but empty passes this test and is refused by the next one.
  if (!ReadAttribute(usb + "/serial", read.serial)) {
    error = node + " (" + read.vendor + ":" + read.product + ") reports no serial string; a "
            "stable link needs one.";
    return false;
  }
  if (!IsUsableSerial(read.serial)) {
    error = node + " reports the serial " + Shown(read.serial) + ", which cannot name a link "
            "(letters, digits, '.', '_' and '-' only, up to 64, not starting with '.').";
    return false;
  }
  identity = read;
  return true;
}

// ATTRS looks at the parent devices too, which is how a tty matches on its USB device's ids. The
// kernel name leaves the number open, so the rule holds whichever port the simulator gets. The
// identity must have passed ReadUsbIdentity's checks.
std::string UdevRuleLine(const UsbIdentity& identity) {
  return "SUBSYSTEM==\"tty\", KERNEL==\"ttyACM[0-9]*\", ATTRS{idVendor}==\"" + identity.vendor +
         "\", ATTRS{idProduct}==\"" + identity.product + "\", ATTRS{serial}==\"" +
         identity.serial +
         "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"plugdev\", MODE=\"0660\", "
         "TAG+=\"uaccess\", SYMLINK+=\"rheo/by-serial/" +
         identity.serial + "\"";
}

// Other simulators' lines keep their order and the new line goes last, so merging the same
// identity again adds no second line.
std::string MergeUdevRules(const std::string& oldText, const UsbIdentity& identity) {
  std::string text;
  for (const char* header : kHeader) text += std::string(header) + "\n";
  // The closing quote belongs to the search text: without it serial A1 would also remove the line
  // of A12.
  const std::string mine = "ATTRS{serial}==\"" + identity.serial + "\"";
  std::istringstream lines(oldText);
  for (std::string line; std::getline(lines, line);)
    if (!IsHeaderLine(line) && line.find(mine) == std::string::npos) text += line + "\n";
  return text + UdevRuleLine(identity) + "\n";
}

bool ReadRulesFile(const std::string& path, std::string& oldText, std::string& error) {
  oldText.clear();
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // No file yet is a success with empty text, as before the first simulator is added.
    if (errno == ENOENT) return true;
    error = "cannot look at '" + path + "': " + strerror(errno) + ".";
    return false;
  }
  // lstat looks at the name itself, so a symbolic link is refused here too; O_NOFOLLOW below holds
  // to that if the name changes in between.
  if (!S_ISREG(info.st_mode)) {
    error = "'" + path + "' is not a regular file; it is left alone (remove it first).";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read '" + path + "': " + strerror(errno) + ".";
    return false;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) oldText.append(buffer, got);
  close(fd);
  return true;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old rules
// or the new ones, whole. The temporary file is in the same folder because rename does not work
// across file systems.
bool ReplaceRulesFile(const std::string& path, const std::string& text, std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "/." + name + ".XXXXXX";
  // mkostemp replaces the six X in place, so temporary holds the real name afterwards.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write in '" + folder + "': " + strerror(errno) +
            (errno == EACCES || errno == EPERM || errno == EROFS ? " (run it as root: sudo rheo udev-rule --install)." : ".");
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  // mkostemp creates the file for its owner alone, so the mode is widened for other readers. The
  // data is synced before the rename, so that the name does not come to stand for content not yet
  // on disk.
  const bool ok = written == text.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int failure = errno;
  // close comes first so that it runs in every case; the rename happens only when all before it
  // succeeded.
  if (close(fd) != 0 || !ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write '" + path + "': " + strerror(ok ? errno : failure) + ".";
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a folder that cannot be opened or synced is not reported
  // as a failure.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}
