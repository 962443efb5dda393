// Temporary directory and file names, directory creation and whole-file reading and writing.
#ifndef RHEO_PLATFORM_FILE_HELPERS_H
#define RHEO_PLATFORM_FILE_HELPERS_H

// Writes "/tmp" into buffer, zero-padding the first size bytes; returns the length written (4).
// size must be at least 5 for the text to be terminated.
unsigned int GetTempPath(unsigned int size, char* buffer);

// Creates an empty file directory/prefixXXXXXX (unique suffix, mode 0600) and writes its name to
// name, which needs room for the directory, the prefix and 8 more characters. unique is unused.
// Returns the length of the name left in the buffer, also when the file could not be created.
unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* name);

// Creates the directory (mode 0777 less the umask); attributes is unused. False when it was not
// created, also when it already exists.
bool CreateDirectory(const char* path, void* attributes);

// Reads the whole file into a new array of exactly *size bytes, which the caller releases with
// delete[]. False, with both outputs untouched, when the file cannot be opened.
bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size);

// Creates or truncates path and writes size bytes to it. False when it cannot be opened.
bool WriteFileBinaryData(const char* path, unsigned char* data, unsigned int size);

#endif
