// Writing the tables as C++ sources of constant data: the records in `chunks` files (so that the
// build compiles them in parallel), the noise tables, and the index tables that the library's
// loader reads.
#ifndef RHEO_BUILTIN_GENERATOR_SOURCE_WRITER_H
#define RHEO_BUILTIN_GENERATOR_SOURCE_WRITER_H

#include <string>
#include <vector>

#include "Records.h"

namespace tablegen {

// Writes CTSCSE.cpp, CTSCSE_Noise.cpp and CTSCSE_Database_<k>.cpp (k = 0..chunks-1) into
// directory. Each file is written under a temporary name and renamed, so an interrupted build
// never leaves a partial table behind. False (with a message in error) when a file cannot be
// written.
bool WriteSources(const std::string& directory, int chunks, const std::vector<Record>& records,
                  const std::vector<std::vector<int32_t>>& noise, std::string& error);

}  // namespace tablegen

#endif  // RHEO_BUILTIN_GENERATOR_SOURCE_WRITER_H
