// The entry point of the server's part (rheo-serve.so): `rheo serve` itself, for the launcher in
// the rheo program (tools/cli/ServeLauncher.cpp).
#include "Commands.h"
#include "ToolPart.h"

namespace {

using Command = int (*)(int, char**);
constexpr Command kRun = &RunServe;
constexpr ToolPartEntry kEntry{RHEO_TOOL_VERSION, &kRun};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ToolPartEntry* rheo_tool_part() {
  return &kEntry;
}
