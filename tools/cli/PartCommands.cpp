// The commands that live in parts of their own (ToolPart.h), run from the rheo program: `rheo
// serve` (its HTTP and TLS libraries) and `rheo run` (toml++, for its plans), so that the other
// commands start without mapping those libraries. Each loads its part and runs the command there.
#include "CommandLine.h"
#include "Commands.h"
#include "ToolPart.h"

namespace {

[[maybe_unused]] int RunInPart(const char* name, int argc, char** argv) {
  std::string error;
  const void* table = LoadToolPart(name, RHEO_TOOL_VERSION, error);
  if (table == nullptr) return Fail(name, error);
  return (*static_cast<const ToolPartCommand*>(table))(argc, argv);
}

}  // namespace

#ifdef RHEO_HAVE_SERVE
int RunServe(int argc, char** argv) { return RunInPart("serve", argc, argv); }
#endif

#ifdef RHEO_HAVE_RUN
int RunPlan(int argc, char** argv) { return RunInPart("run", argc, argv); }
#endif
