// Writing a command's output file whole, with one sentence naming the file when that fails.
// "-" is standard output.
#ifndef RHEO_CLI_TEXT_FILE_H
#define RHEO_CLI_TEXT_FILE_H

#include <string>

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

#endif  // RHEO_CLI_TEXT_FILE_H
