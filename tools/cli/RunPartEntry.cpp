// The entry point of the test plans' part (rheo-run.so): `rheo run` itself, for the launcher in
// the rheo program (PartCommands.cpp).
#include "Commands.h"
#include "ToolPart.h"

extern "C" __attribute__((visibility("default"))) const ToolPartEntry* rheo_tool_part() {
  return CommandPartEntry<&RunPlan>();
}
