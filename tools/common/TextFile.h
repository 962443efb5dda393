// Writing a command's output file whole, and reading an input file whole, with one sentence
// naming the file when that fails. "-" is standard output. A file is written beside its name and
// renamed over it when complete; a link, FIFO, directory or device at the name is refused, never
// written through or opened.
#ifndef RHEO_CLI_TEXT_FILE_H
#define RHEO_CLI_TEXT_FILE_H

#include <string>

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// Reads a whole input file of at most limit bytes into text; false with a sentence naming it
// otherwise (the caller has checked that it is a readable regular file).
bool ReadTextFile(const std::string& path, long limit, std::string& text, std::string& error);

#endif  // RHEO_CLI_TEXT_FILE_H
