// Why the last refused operation of the calling thread was refused: a reason code of one area
// (the file and lock checks below, or a module's own enumeration: loaders, converters, record
// tools, connection steps) and the text a host reads through RHEOGetLastError. The functions that
// refuse still report only null or false; tests assert the code, hosts read the text. A refusal
// stays until the next one replaces it or ClearRefusal (an export's entry) empties it.
#ifndef RHEO_PLATFORM_REFUSAL_H
#define RHEO_PLATFORM_REFUSAL_H

#include <string>

// The file, path, record-size and lock-file checks.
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
  SignalFilesMissing,   // a notice, not a refusal: a record was opened without the signals of
                        // signal files that cannot be used (the text names them and why)
  LockFolderNotWritable,  // this user may not create files in the lock folder
};

// Which enumeration the last refusal's code belongs to.
enum class RefusalArea { Files, Loaders, Converters, RecordTools, Connection, Arguments };

// Records a file or lock refusal; its text is the reason's ("not found"), or "subject: reason"
// when a subject (a path, "lock file of ttyACM0") is given. Refusal::None clears.
void SetRefusal(Refusal reason);
void SetRefusal(Refusal reason, const std::string& subject);
// Records a file reason with a text of its own (a notice that names what it is about).
void SetRefusalText(Refusal reason, const std::string& text);
// The last file or lock refusal. An area's refusal that follows (a loader naming the header file
// it could not open) leaves it as it is, so both can be asserted.
Refusal LastRefusal();
// Short text of a file or lock reason, e.g. "not found".
const char* RefusalText(Refusal reason);

// Records a refusal of another area with its code (the area's enumeration) and full text.
void SetAreaRefusal(RefusalArea area, int code, const std::string& text);
// The last refusal's code if it is of area, else 0 (every area's None).
int LastAreaRefusal(RefusalArea area);
// The area of the last refusal (Files when there is none).
RefusalArea LastRefusalArea();

// Empties the reason and the text: the start of an export.
void ClearRefusal();
// The text of the last refusal, empty when there is none; valid until the thread's next refusal.
const char* LastRefusalText();

#endif  // RHEO_PLATFORM_REFUSAL_H
