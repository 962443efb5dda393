// Why the last refused operation of the calling thread was refused. The file, path, record-size
// and lock-file checks record one here, while the functions that make them still report only
// null or false; a refusal stays until the next one replaces it (a success does not clear it).
#ifndef RHEO_PLATFORM_REFUSAL_H
#define RHEO_PLATFORM_REFUSAL_H

enum class Refusal {
  None,
  FileMissing,          // no file of that name, or its folder is missing
  FileIsLink,           // a symbolic link where the library follows none
  FileNotRegular,       // a FIFO, directory, device or socket where a regular file belongs
  FileUnreadable,       // there, but it cannot be opened (permissions and the like)
  FileExists,           // a name the library creates for itself is taken already
  NoFreeName,           // every temporary name tried was taken
  FileCannotCreate,     // the folder does not allow the file
  FileWriteFailed,      // writing, closing or renaming the new file failed
  PathTooLong,          // a path does not fit the buffer it is built in
  RecordTooLarge,       // the record's sample buffers would pass the stated limit
  PortHeld,             // the port's lock file names a live process
  LockFileNotRegular,   // the lock file is a FIFO, directory, device, socket or link
  LockFileUnreadable,   // the lock file is another user's, or shorter than a process id
};

void SetRefusal(Refusal reason);
Refusal LastRefusal();

#endif  // RHEO_PLATFORM_REFUSAL_H
