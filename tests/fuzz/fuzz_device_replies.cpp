// Fuzz harness: the device reply parsers of a connection, identification, hardware-information
// block and model information, and the identity records and calibration path derived from them.
//
// The library's port is one end of a socket pair, attached as the probed port; the harness is the
// device. The port-write hook recognises each command the library sends and queues the fuzzed
// reply for it on the other end at once, so every reply is in place before the library reads,
// and with a read timeout of 0 each read takes exactly what is queued. The pauses the library
// makes to let a real device answer are skipped (the link wraps SleepEx). A copy of the queued
// byte stream predicts every read: a reply with a header is the first place the header occurs,
// with stray bytes before it skipped, and a reply without one is read from the front. The bytes
// left unread at the end must be exactly the predicted ones.
//
// Input: [identification length] [block length] [model length], then the three replies.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "device/Device.h"
#include "device/DeviceProtocol.h"
#include "device/Locations.h"
#include "device/PortState.h"

namespace {

enum class Command { Identify, BlockRead, ModelQuery, Other };

int g_libraryEnd = -1;
int g_deviceEnd = -1;
std::vector<uint8_t> g_replyIdentify, g_replyBlock, g_replyModel;
std::vector<Command> g_commands;  // what the library sent, in order
std::vector<uint8_t> g_queued;    // replies the library has not read yet, as predicted

long DeviceAnswers(int, const void* data, unsigned long length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  static const uint8_t kBlockRead[5] = {0x12, 0x55, 0xAA, 0x00, 0x00};
  Command command = Command::Other;
  const std::vector<uint8_t>* reply = nullptr;
  if (length == 1 && bytes[0] == kIdentifyCommand) {
    command = Command::Identify;
    reply = &g_replyIdentify;
  } else if (length == 5 && std::memcmp(bytes, kBlockRead, 5) == 0) {
    command = Command::BlockRead;
    reply = &g_replyBlock;
  } else if (length == 1 && bytes[0] == 0x55) {
    command = Command::ModelQuery;
    reply = &g_replyModel;
  }
  g_commands.push_back(command);
  if (reply != nullptr && !reply->empty())
    FUZZ_CHECK(write(g_deviceEnd, reply->data(), reply->size()) ==
               static_cast<ssize_t>(reply->size()));
  return static_cast<long>(length);
}

// The reply to a command joins what is waiting; a read of length takes from the front.
void Queue(const std::vector<uint8_t>& reply) {
  g_queued.insert(g_queued.end(), reply.begin(), reply.end());
}

std::vector<uint8_t> Take(size_t length) {
  const size_t n = std::min(length, g_queued.size());
  std::vector<uint8_t> taken(g_queued.begin(), g_queued.begin() + static_cast<long>(n));
  g_queued.erase(g_queued.begin(), g_queued.begin() + static_cast<long>(n));
  return taken;
}

std::vector<uint8_t> Unread() {
  std::vector<uint8_t> left;
  uint8_t buffer[512];
  for (ssize_t n; (n = read(g_libraryEnd, buffer, sizeof buffer)) > 0;)
    left.insert(left.end(), buffer, buffer + n);
  return left;
}

// Where the library finds a reply of length bytes beginning with header in what is queued: the
// reply when the first occurrence of the header has length bytes; everything is taken otherwise.
struct Found {
  bool complete = false;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> taken;
};

Found Search(const uint8_t* header, size_t headerLength, size_t length) {
  Found found;
  size_t at = 0;
  for (; at < g_queued.size(); ++at) {
    const size_t n = std::min(headerLength, g_queued.size() - at);
    if (std::memcmp(g_queued.data() + at, header, n) == 0) break;
  }
  found.complete = at + length <= g_queued.size();
  found.taken = Take(found.complete ? at + length : g_queued.size());
  if (found.complete) found.reply.assign(found.taken.end() - static_cast<long>(length), found.taken.end());
  return found;
}

std::vector<uint8_t> Slice(const uint8_t*& cursor, const uint8_t* end, size_t length) {
  const size_t n = std::min(length, static_cast<size_t>(end - cursor));
  std::vector<uint8_t> slice(cursor, cursor + n);
  cursor += n;
  return slice;
}

// What may name a file in the calibration directory.
bool NamesAFileSafely(const char* serial) {
  if (std::strstr(serial, "..") != nullptr) return false;
  for (const char* c = serial; *c != '\0'; ++c)
    if (*c == '/' || static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E)
      return false;
  return true;
}

}  // namespace

// Replies are queued before the library reads: its pauses for a real device have nothing to wait
// for.
extern "C" void __wrap__Z7SleepExj(unsigned int) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int ends[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
  g_libraryEnd = ends[0];
  g_deviceEnd = ends[1];
  FUZZ_CHECK(AttachPort(g_libraryEnd));
  g_pfnPortWrite = DeviceAnswers;
  DeviceSetTimeoutSetting(0, 1000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t* cursor = data + 3;
  const uint8_t* end = data + size;
  g_replyIdentify = Slice(cursor, end, data[0]);
  g_replyBlock = Slice(cursor, end, data[1]);
  g_replyModel = Slice(cursor, end, data[2]);
  g_queued.clear();
  g_commands.clear();

  // Identification: the 5-byte reply anywhere in what came.
  const bool identified = IsTargetDevice();
  Queue(g_replyIdentify);
  FUZZ_CHECK(identified == Search(kIdentifyReply, sizeof kIdentifyReply, 5).complete);

  // The block, found by its header behind what identification left; the model information only
  // when fewer than 64 bytes came (a whole block with a wrong header makes a device without one).
  const bool hasBlock = ReadDeviceHWInfo();
  Queue(g_replyBlock);
  const Found found = Search(kBlockHeader, sizeof kBlockHeader, kHWInfoSize);
  FUZZ_CHECK(hasBlock == found.complete);
  std::vector<uint8_t> block = found.complete ? found.reply : found.taken;
  block.resize(kHWInfoSize, 0);
  FUZZ_CHECK(std::memcmp(g_DeviceHWInfo, block.data(), kHWInfoSize) == 0);
  std::vector<Command> sent = {Command::Identify, Command::BlockRead};
  std::string serial;
  if (!found.complete && found.taken.size() < static_cast<size_t>(kHWInfoSize)) {
    sent.push_back(Command::ModelQuery);
    Queue(g_replyModel);
    const std::vector<uint8_t> model = Take(19);
    if (model.size() >= 18) {
      const auto* text = reinterpret_cast<const char*>(model.data() + 11);
      serial.assign(text, strnlen(text, 7));
    }
  }
  FUZZ_CHECK(g_commands == sent);
  FUZZ_CHECK(Unread() == g_queued);

  FUZZ_CHECK(IsISPSupported() == (hasBlock ? 1 : 0));
  FUZZ_CHECK(DACBit() == (hasBlock && block[8] >= 21 ? 1 : 0));
  FUZZ_CHECK(fuzz::Terminated(g_strHWInfo) && fuzz::Terminated(g_strSerialNumber));
  if (hasBlock) {
    FUZZ_CHECK(g_strHWInfo[0] == 'T');
    FUZZ_CHECK(std::strcmp(RHEOGetSerialNumber(), g_strHWInfo) == 0);
  } else {
    FUZZ_CHECK(serial == g_strSerialNumber);
    FUZZ_CHECK(std::string(RHEOGetSerialNumber()) == "TR" + serial);
  }

  MODEL_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  FUZZ_CHECK(RHEOGetDeviceInformation(&info));
  FUZZ_CHECK(std::strcmp(info.szModel, "RHEO 2.0") == 0);
  FUZZ_CHECK(fuzz::Terminated(info.szSerialNumber));
  MODEL_INFORMATION_EX model{};
  HW_INFORMATION_EX hw{};
  FUZZ_CHECK(GetModelInfo(&model) == hasBlock);
  FUZZ_CHECK(GetHWInfo(&hw) == hasBlock);
  if (hasBlock) {
    FUZZ_CHECK(model.nSerialNumber == block[11] * 256 + block[12]);
    FUZZ_CHECK(model.nSerialGroup == block[10]);
    FUZZ_CHECK(hw.nHWInfo1 == block[14] && hw.nHWInfo2 == block[15] && hw.nHWInfo3 == block[13]);
  }

  // The calibration file is named after the serial text only when that cannot leave its
  // directory.
  const char* path = GetDACFilePath();
  FUZZ_CHECK((path != nullptr) == NamesAFileSafely(g_strSerialNumber));
  if (path != nullptr)
    FUZZ_CHECK(std::string(path) ==
               std::string(CalibrationDirectory()) + "/RHEO_DAC" + g_strSerialNumber + ".txt");
  return 0;
}
