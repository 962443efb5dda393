// The simulator tests' shared helpers.
#include "DevsimClient.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace devsim_client {

Bytes Hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The block a simulator holds unless given one: only the model number differs with the DAC width.
Bytes DefaultBlock(uint8_t modelNumber) {
  Bytes block = Hex("1255AA000000" "4142");  // header, operation, two spare bytes, "AB"
  block.push_back(modelNumber);
  const Bytes rest = Hex("0510007B030102");  // 5, group 16, serial 0x007B, hardware 3 1 2
  block.insert(block.end(), rest.begin(), rest.end());
  block.resize(48, 0);
  const std::string mfg = "MFG-0123456789AB";
  block.insert(block.end(), mfg.begin(), mfg.end());
  return block;
}

// A 64-byte block write with the given content after the header.
Bytes BlockWrite(uint8_t operation, uint8_t fill) {
  Bytes block(64, fill);
  block[0] = 0x12;
  block[1] = 0x55;
  block[2] = 0xAA;
  block[3] = operation;
  block[4] = 0x00;
  for (size_t i = 6; i < 64; ++i) block[i] = static_cast<uint8_t>(fill + i);
  return block;
}

// The static DAC block the library sends to put code on every output.
Bytes StaticDacBlock(int code) {
  Bytes block(64, 0);
  block[0] = 0x09;
  block[1] = 0x01;
  for (int i = 0; i < 12; ++i) block[4 + i] = (code >> (11 - i)) & 1 ? 0xFF : 0x00;
  return block;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto giveUp = SteadyClock::now() + kPatience;
  while (!condition()) {
    if (SteadyClock::now() >= giveUp) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A terminal opened on the node as the library opens it.

Bytes Packet(int n, int bits) { return EncodeDataPacket(PacketFrames(n, bits), bits, 50 * n); }

std::string WithoutMarkTimes(const std::string& capture) {
  std::string text;
  std::istringstream lines(capture);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# ", 0) == 0) line = line.substr(0, line.find(" at "));
    text += line + "\n";
  }
  return text;
}

std::string CaptureLines(const std::vector<Frame>& frames, const std::string& rate,
                         uint64_t underruns) {
  std::string text = "index,c0,c1,c2,c3,c4,c5,c6,c7\n# run " + rate + "\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    text += std::to_string(i);
    for (const int code : frames[i]) {
      text += ',';
      text += std::to_string(code);
    }
    text += "\n";
  }
  return text + "# end " + std::to_string(frames.size()) + " " + std::to_string(underruns) + "\n";
}

}  // namespace devsim_client
