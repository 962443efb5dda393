// `rheo`: command dispatch and the overall usage.
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"info", RunInfo, "info    [--port N] [--timeout MS] [--json]   what the simulator reports"},
    {"play", RunPlay,
     "play    SOURCE [--port N] [--start T] [--seconds T] [--loop] [--quiet] [--map LEAD=SIG,...]\n"
     "               [--svg FILE | --pdf FILE | --csv FILE] [--layout 12x1|6x2|3x4]\n"
     "               [--speed 25|50] [--gain 5|10|20] [--precision N] [--json]"},
    {"preview", RunPreview,
     "preview SOURCE [--start T] [--seconds T] [--map ...] (--svg FILE | --pdf FILE | --csv FILE)\n"
     "               [--layout 12x1|6x2|3x4] [--speed 25|50] [--gain 5|10|20] [--precision N]"},
    {"strip", RunStrip,
     "strip   CAPTURE.csv --dac 12|16 [--rate HZ] (--svg FILE | --pdf FILE)\n"
     "               [--layout 12x1|6x2|3x4] [--speed 25|50] [--gain 5|10|20]"},
    {"ann", RunAnnotations, "ann     RECORD [--annotator atr] [--json]   a record's annotations"},
    {"bxb", RunBxb,
     "bxb     RECORD --test ANN [--ref atr] [--start T] [--end T] [--window S] [--sveb]\n"
     "               [--format standard|line|condensed|json]   beat-by-beat comparison"},
    {"sumstats", RunSumstats, "sumstats LINEFILE...                    aggregate of bxb line tables"},
    {"convert", RunConvert, "convert edf|aha INPUT DESTDIR [--force] into a WFDB record"},
    {"nst", RunNoiseTest, "nst     SIGNAL NOISE OUTPUT --snr DB [--json]   noise stress test"},
    {"sigamp", RunSignalAmplitude, "sigamp  RECORD [--json]                 signal amplitudes"},
    {"dac", RunDac, "dac     CODE [--port N]                  all outputs to one DAC code"},
#ifdef RHEO_HAVE_TOML
    {"run", RunPlan,
     "run     PLAN.toml [--port N] [--report FILE.pdf] [--junit FILE.xml] [--json FILE]\n"
     "               [--answers FILE.toml] [--capture FILE] [--quiet] [--dry-run]   a test plan"},
#endif
    {"demo", RunDemo, "demo    [--seconds S] [--svg FILE]       a virtual simulator at work"},
    {"udev-rule", RunUdevRule,
     "udev-rule [--port N|PATH] [--install]   the simulator's udev rule"},
#ifdef RHEO_HAVE_SERVE
    {"serve", RunServe,
     "serve   [--listen 127.0.0.1:8080] [--records DIR] [--port N]   control panel in a browser"},
#endif
};

void PrintUsage(FILE* out) {
  fprintf(out, "usage: rheo COMMAND [ARGUMENTS]\ncommands:\n");
  for (const Command& command : kCommands) fprintf(out, "  rheo %s\n", command.summary);
  fprintf(out, "run 'rheo COMMAND --help' for what a command does and what SOURCE can be.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& command : kCommands)
    if (strcmp(name, command.name) == 0) return command.run(argc - 1, argv + 1);
#ifndef RHEO_HAVE_SERVE
  if (strcmp(name, "serve") == 0) {
    fprintf(stderr, "rheo: this rheo was built without 'serve', which needs cpp-httplib and "
                    "nlohmann-json (Debian: libcpp-httplib-dev, nlohmann-json3-dev).\n");
    return 1;
  }
#endif
#ifndef RHEO_HAVE_TOML
  if (strcmp(name, "run") == 0) {
    fprintf(stderr, "rheo: this rheo was built without 'run', which needs toml++ "
                    "(Debian: libtomlplusplus-dev).\n");
    return 1;
  }
#endif
  fprintf(stderr, "rheo: unknown command '%s'; run 'rheo --help' for the list.\n", name);
  return 2;
}
