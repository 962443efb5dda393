// The entry point of the server's part (rheo-serve.so): `rheo serve` itself, for the launcher in
// the rheo program (tools/cli/PartCommands.cpp).
#include "Commands.h"
#include "ToolPart.h"

extern "C" __attribute__((visibility("default"))) const ToolPartEntry* rheo_tool_part() {
  return CommandPartEntry<&RunServe>();
}
