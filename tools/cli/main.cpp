// `rheo`: command dispatch.
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: rheo COMMAND [OPTIONS]\n"
          "commands:\n"
          "  demo                 start a virtual simulator, connect, play a sine, report what it played\n"
          "run 'rheo COMMAND --help' for the options of a command\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* command = argv[1];
  if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (strcmp(command, "demo") == 0) return RunDemo(argc - 1, argv + 1);
  fprintf(stderr, "rheo: unknown command '%s'; run 'rheo --help' for the list.\n", command);
  return 2;
}
