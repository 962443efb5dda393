// `rheo serve` in the rheo program: loads the server's part and runs the command there, so the
// other commands start without its HTTP and TLS libraries.
#include "CommandLine.h"
#include "Commands.h"
#include "ToolPart.h"

int RunServe(int argc, char** argv) {
  std::string error;
  const void* table = LoadToolPart("serve", RHEO_TOOL_VERSION, error);
  if (table == nullptr) return Fail("serve", error);
  return (*static_cast<int (* const*)(int, char**)>(table))(argc, argv);
}
