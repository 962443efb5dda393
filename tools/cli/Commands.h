// The commands of the `rheo` host; each returns the process exit status.
#ifndef RHEO_CLI_COMMANDS_H
#define RHEO_CLI_COMMANDS_H

int RunDemo(int argc, char** argv);

#endif  // RHEO_CLI_COMMANDS_H
