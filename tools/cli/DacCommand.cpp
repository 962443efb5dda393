// `rheo dac`: drives all eight outputs of the simulator to one DAC code (the static DAC command).
#include <rheo/describe.h>
#include <rheo/extra.h>

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"

namespace {

// Turns one checked DAC code into a static output level on the simulator. RunDac settles the whole
// command line before it connects, so a bad code or port never opens a connection. The session has
// to stay alive while the block is sent, and its destructor then frees the library on whichever
// return is taken.
constexpr const char* kCommand = "dac";
constexpr int kStaticBlockBytes = 64;

void PrintHelp() {
  printf("usage: rheo dac CODE [--port N]\n"
         "Drives all eight outputs of the simulator (the first one found, or ttyACM<N>) to the\n"
         "12-bit DAC code CODE, 0 to 4095: 2048 is 0 mV, 48 and 4048 are -5 and +5 mV.\n");
}

}  // namespace

int RunDac(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--port", true}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  long port = -1, code = 0;
  if (!GetPort(line, port, error)) return Fail(kCommand, error, kExitUsage);
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one CODE (see 'rheo dac --help').", kExitUsage);
  if (!ReadWholeNumber(line.positional[0], code) || code < 0 || code > 4095)
    return Fail(kCommand, "CODE must be a whole number from 0 to 4095, not '" +
                              line.positional[0] + "'.",
                kExitUsage);

  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), kDefaultConnectTimeoutMs, error))
    return Fail(kCommand, error);
  const std::string node = session.NodePath().empty() ? "the simulator" : session.NodePath();
  const int written = DACSendStaticValue(static_cast<int>(code));
  // Only a full block counts as success, so a short write is not reported as a level that was set.
  // The 64 in the message is written out and has to follow kStaticBlockBytes.
  if (written != kStaticBlockBytes)
    return Fail(kCommand, "the static DAC block did not reach " + node + " (" +
                              std::to_string(written) + " of 64 bytes written).");
  // The level the code stands for, by the library's own output stage (12 bits, I and II).
  RHEO_OUTPUT_STAGE stage{};
  RHEOGetOutputStage(WT_MIT, 12, &stage);
  // The distance from the zero code divided by the codes per mV. On the scale the help gives, 400
  // codes make 1 mV, so 3048 prints as (3048 - 2048) / 400 = +2.5000 mV.
  printf("%s: all eight outputs at DAC code %ld (%+.4f mV on the 12-bit scale)\n", node.c_str(),
         code, (static_cast<double>(code) - stage.codeZero) / stage.codesPerMv);
  return 0;
}
