// `rheo`: command dispatch and the overall usage.
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

// Runs the command named by the first argument and returns that command's result as the exit
// status. One table drives both the lookup and the usage text, so an entry added there can be
// called and is listed at once. A command left out by its build macro has no entry; main knows its
// name all the same and, after the table search, tells the user which libraries the build needs.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

// What each command is for, and nothing of its arguments: those are stated once, in the command's
// own usage (rheo COMMAND --help), which its option table is checked against.
constexpr Command kCommands[] = {
    {"info", RunInfo, "what the simulator reports"},
    {"play", RunPlay, "play a SOURCE on the simulator, optionally drawing or saving what it played"},
    {"preview", RunPreview, "draw or save a SOURCE as it would be played, without a simulator"},
    {"strip", RunStrip, "draw a capture of the outputs as a clinical strip"},
    {"ann", RunAnnotations, "a record's annotations"},
    {"bxb", RunBxb, "beat-by-beat comparison of two annotation files"},
    {"sumstats", RunSumstats, "aggregate of bxb line tables"},
    {"convert", RunConvert, "an EDF or AHA file into a WFDB record"},
    {"nst", RunNoiseTest, "noise stress test: a record with noise mixed in at an SNR"},
    {"sigamp", RunSignalAmplitude, "signal amplitudes of a record"},
    {"dac", RunDac, "all outputs to one DAC code"},
#ifdef RHEO_HAVE_RUN
    {"run", RunPlan, "a test plan: play its steps, ask its questions, report"},
#endif
    {"demo", RunDemo, "a virtual simulator at work"},
    {"udev-rule", RunUdevRule, "the simulator's udev rule"},
#ifdef RHEO_HAVE_SERVE
    {"serve", RunServe, "control panel in a browser"},
#endif
};

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
void PrintUsage(FILE* out) {
  fprintf(out, "usage: rheo COMMAND [ARGUMENTS] [OPTIONS]\ncommands:\n");
  for (const Command& command : kCommands)
    fprintf(out, "  rheo %-10s %s\n", command.name, command.summary);
  fprintf(out, "run 'rheo COMMAND --help' for a command's arguments and every option it takes,\n"
               "and what SOURCE can be.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before argv[1] is used as a string. Status 2 marks wrong usage, here and for an
  // unknown command.
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  // The command sees its own name as argv[0]: for "rheo strip x", argc 3 becomes 2 and argv starts
  // at "strip".
  for (const Command& command : kCommands)
    if (strcmp(name, command.name) == 0) return command.run(argc - 1, argv + 1);
#ifndef RHEO_HAVE_SERVE
  // Reached only when the table has no such entry. Status 1 tells a known but unbuilt command from
  // an unknown one.
  if (strcmp(name, "serve") == 0) {
    fprintf(stderr, "rheo: this rheo was built without 'serve', which needs cpp-httplib, "
                    "nlohmann-json, OpenSSL and toml++ (Debian: libcpp-httplib-dev, "
                    "nlohmann-json3-dev, libssl-dev, libtomlplusplus-dev).\n");
    return 1;
  }
#endif
#ifndef RHEO_HAVE_RUN
  if (strcmp(name, "run") == 0) {
    fprintf(stderr, "rheo: this rheo was built without 'run', which needs toml++ "
                    "(Debian: libtomlplusplus-dev).\n");
    return 1;
  }
#endif
  fprintf(stderr, "rheo: unknown command '%s'; run 'rheo --help' for the list.\n", name);
  return 2;
}
