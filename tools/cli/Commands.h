// The commands of the `rheo` host, one file per group; each returns the process exit status.
// argv[0] is the command's name.
#ifndef RHEO_CLI_COMMANDS_H
#define RHEO_CLI_COMMANDS_H

int RunInfo(int argc, char** argv);             // InfoCommand.cpp
int RunPlay(int argc, char** argv);             // PlayCommand.cpp
int RunPreview(int argc, char** argv);          // PreviewCommand.cpp
int RunStrip(int argc, char** argv);            // StripCommand.cpp
int RunAnnotations(int argc, char** argv);      // AnnotationCommand.cpp
int RunAnnotationWrite(int argc, char** argv);  // DutAnnotationCommands.cpp
int RunAnnotationAlign(int argc, char** argv);  //   "
int RunBxb(int argc, char** argv);             // BxbCommand.cpp
int RunSumstats(int argc, char** argv);        // SumstatsCommand.cpp
int RunConvert(int argc, char** argv);          // RecordToolCommands.cpp
int RunNoiseTest(int argc, char** argv);        //   "
int RunSignalAmplitude(int argc, char** argv);  //   "
int RunDac(int argc, char** argv);              // DacCommand.cpp
int RunDemo(int argc, char** argv);             // DemoCommand.cpp
int RunPlan(int argc, char** argv);             // RunCommand.cpp, when toml++ is found; in
                                                //   rheo, PartCommands.cpp loads it
int RunUdevRule(int argc, char** argv);         // UdevRuleCommand.cpp
int RunServe(int argc, char** argv);            // tools/serve/ServeCommand.cpp, when built; in
                                                //   rheo, PartCommands.cpp loads it

#endif  // RHEO_CLI_COMMANDS_H
