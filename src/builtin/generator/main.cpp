// rheo-table-gen OUTPUT-DIR CHUNKS: writes the built-in record and noise tables as C++ sources.
// Run by the build on the build machine (also for cross builds); the output depends on nothing
// but this program's text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Records.h"
#include "SourceWriter.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long chunks = argc == 3 ? strtol(argv[2], &end, 10) : 0;
  if (argc != 3 || *end != '\0' || chunks < 1 || chunks > 119) {
    fprintf(stderr, "usage: rheo-table-gen OUTPUT-DIR CHUNKS (1..119)\n");
    return 2;
  }
  std::vector<tablegen::Record> records = tablegen::MakeAneRecords();
  for (auto* family : {tablegen::MakeCalRecords, tablegen::MakeCseRecords})
    for (tablegen::Record& record : family()) records.push_back(std::move(record));

  std::string error;
  if (!tablegen::WriteSources(argv[1], static_cast<int>(chunks), records,
                              tablegen::MakeNoiseTables(), error)) {
    fprintf(stderr, "rheo-table-gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
