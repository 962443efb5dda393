// `rheo info`: connects to the simulator and prints what the library knows of it.
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSession.h"
#include "JsonText.h"

namespace {

// Checks the options, connects, gathers the device's details and prints them either as aligned
// text or as one JSON object. RunInfo collects the model, serial number, link id and calibration
// state before it splits into the two forms, so both report the same values. The queries need the
// session, which stays connected until the function returns.
constexpr const char* kCommand = "info";

void PrintHelp() {
  printf("usage: rheo info [--port N] [--timeout MS] [--json]\n"
         "Connects to the simulator on ttyACM<N> (default: the first one found) within MS\n"
         "milliseconds (default %u) and prints the library version, the node, the serial\n"
         "number, the model, the DAC width, whether a calibration file was found, and the link\n"
         "id; with --json as one JSON object.\n",
         kDefaultConnectTimeoutMs);
}

}  // namespace

int RunInfo(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--port", true}, {"--timeout", true}, {"--json", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  // These defaults survive when the options are absent: -1 searches the nodes. The upper limit of
  // 600000 ms is ten minutes.
  long port = -1, timeout = kDefaultConnectTimeoutMs;
  if (!GetPort(line, port, error) ||
      !GetWholeNumber(line, "--timeout", 1, 600000, timeout, error))
    return Fail(kCommand, error, kExitUsage);
  if (!line.positional.empty())
    return Fail(kCommand, "takes no argument '" + line.positional[0] + "'.", kExitUsage);

  DeviceSession session;
  if (!session.Connect(static_cast<int>(port), static_cast<unsigned int>(timeout), error))
    return Fail(kCommand, error);

  MODEL_INFORMATION names = {};
  GetModelInfo(&names);
  MODEL_INFORMATION_EX model = {};
  // The result decides whether szModelCode may be shown as a model number.
  // DacBitsOfConnectedDevice asks for the same block itself and answers 12 without it; with it,
  // model number 20 gives 12 bits and 21 gives 16.
  const bool hasBlock = GetModelInfo(&model);
  const int dacBits = DacBitsOfConnectedDevice();
  const std::string serial = RHEOGetSerialNumber();
  // The file is looked up per device: serial number 1234 gives RHEO_DAC1234.txt in the calibration
  // folder.
  const std::string calibration = CalibrationDirectory() + "/RHEO_DAC" + serial + ".txt";
  const unsigned int linkId = GetLinkID();

  // A file that exists but cannot be read by this user counts as not found. For a 16-bit DAC the
  // file is not looked for at all.
  const bool calibrationFound = dacBits != 16 && access(calibration.c_str(), R_OK) == 0;
  if (line.Has("--json")) {
    JsonText json;
    // The model name is bounded by its array size because it may fill the array with no
    // terminating zero; the text form does this with %.16s.
    json.BeginObject()
        .String("library", FormatVersion(RHEOGetVersion()))
        .String("node", session.NodePath())
        .String("serial_number", serial)
        .String("model", std::string(names.szModel, strnlen(names.szModel, sizeof names.szModel)));
    // Null keeps the key present, so a reader of the JSON can tell a device without the block from
    // a changed format.
    if (hasBlock)
      json.Integer("model_number", static_cast<unsigned char>(model.szModelCode[2]));
    else
      json.Null("model_number");
    json.Integer("dac_bits", dacBits);
    if (dacBits == 16)
      json.Null("calibration");
    else
      json.BeginObject("calibration").String("file", calibration).Bool("found", calibrationFound).End();
    // This End closes the outer object; the calibration object has already closed itself.
    json.Integer("link_id", linkId).End();
    printf("%s\n", json.Text().c_str());
    return 0;
  }
  printf("library        librheo %s\n", FormatVersion(RHEOGetVersion()).c_str());
  printf("node           %s\n",
         session.NodePath().empty() ? "(not known)" : session.NodePath().c_str());
  printf("serial number  %s\n", serial.c_str());
  // The cast keeps model numbers above 127 from printing as negative where char is signed.
  if (hasBlock)
    printf("model          %.16s, model number %d\n", names.szModel,
           static_cast<unsigned char>(model.szModelCode[2]));
  else
    printf("model          %.16s, no hardware-information block\n", names.szModel);
  printf("DAC            %d-bit\n", dacBits);
  if (dacBits == 16)
    printf("calibration    not used by a 16-bit DAC\n");
  else
    printf("calibration    %s: %s\n", calibration.c_str(),
           calibrationFound ? "found" : "not found, codes are sent uncorrected");
  printf("link id        %u\n", linkId);
  return 0;
}
