// The parts of the tools that only some commands need (the PDF drawing with cairo, the panel's
// server with its HTTP and TLS libraries), each a shared object loaded when a command first needs
// it, so that a record tool starts without mapping them. A part is looked for in one place only:
// a folder fixed at build time relative to the running program's own file (/proc/self/exe),
// never through the environment, the search path or the current folder.
#ifndef RHEO_CLI_TOOL_PART_H
#define RHEO_CLI_TOOL_PART_H

#include <string>

// What a part's entry point (extern "C" rheo_tool_part) returns: the version of the build it
// belongs to, and its table of functions, whose type the part's name implies.
struct ToolPartEntry {
  const char* version;
  const void* table;
};
#define RHEO_TOOL_PART_ENTRY "rheo_tool_part"

// A part that is one command: its table is a pointer to it. Its entry point returns
// CommandPartEntry<&RunX>(); the rheo program runs it through the table (tools/cli/PartCommands.cpp).
using ToolPartCommand = int (*)(int argc, char** argv);
template <ToolPartCommand command>
const ToolPartEntry* CommandPartEntry() {
  static constexpr ToolPartCommand kCommand = command;
  static constexpr ToolPartEntry kEntry{RHEO_TOOL_VERSION, &kCommand};
  return &kEntry;
}

// Where the part NAME is looked for: "<program folder>/<part folder>/rheo-NAME.so".
std::string ToolPartPath(const std::string& name);

// The table of the part NAME, loaded once and kept for the process's life. Null with a sentence
// when it is missing, not a regular file owned by root or this user, writable by others (or its
// folder is), or of another build than version.
const void* LoadToolPart(const std::string& name, const char* version, std::string& error);

#endif  // RHEO_CLI_TOOL_PART_H
