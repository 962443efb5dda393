/* librheo: why the last refused call of this thread was refused.
 *
 * The exports report a refusal as null or false (rheo.h); RHEOGetLastError gives its reason as
 * text for a person to read, e.g. "signal file 100s.dat: not found" or "lock file of ttyACM0 is
 * held by process 24140". The text is not a stable interface: do not parse it.
 * RHEOGetLastErrorCode gives the kind of the same refusal as a stable number, for a binding that
 * maps refusals to its own error classes.
 */
#ifndef RHEO_ERROR_H
#define RHEO_ERROR_H

#include <rheo/rheo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of a refusal. The values are stable: new kinds are added at the end, none is
 * renumbered. Where a loader or converter refused because of one of its files, the kind is the
 * file's (RHEO_ERROR_FILE_NOT_FOUND for a missing signal file). */
typedef enum RHEOErrorCode {
  RHEO_ERROR_NONE = 0,             /* the thread's last export call succeeded, or none refused */
  RHEO_ERROR_ARGUMENT = 1,         /* a null, empty or unusable argument (no path, no output name) */
  RHEO_ERROR_STATE = 2,            /* a call that needs an earlier one (no signal record set) */
  RHEO_ERROR_FILE_NOT_FOUND = 3,   /* no file of that name, or its folder is missing */
  RHEO_ERROR_FILE_TYPE = 4,        /* a link, FIFO, folder or device where a regular file belongs */
  RHEO_ERROR_FILE_ACCESS = 5,      /* there, but not readable; or the folder allows no new file */
  RHEO_ERROR_FILE_WRITE = 6,       /* writing, closing or renaming failed; the name is taken */
  RHEO_ERROR_PATH_TOO_LONG = 7,    /* a path does not fit the library's buffers */
  RHEO_ERROR_TOO_LARGE = 8,        /* the samples do not fit the stated limit or memory */
  RHEO_ERROR_FORMAT = 9,           /* the file is not of the format asked for, or is damaged */
  RHEO_ERROR_NO_RESULT = 10,       /* a record tool found nothing to work with (silent noise) */
  RHEO_ERROR_DEVICE_NOT_FOUND = 11,/* no device node, or it cannot be opened as a serial port */
  RHEO_ERROR_DEVICE_BUSY = 12,     /* the port is claimed by another process, or its lock file is unusable */
  RHEO_ERROR_DEVICE_IDENTITY = 13, /* the port did not answer as the simulator, or not in full */
  RHEO_ERROR_TIMED_OUT = 14,       /* nothing was claimed within the time given */
  RHEO_ERROR_SIGNALS_MISSING = 15, /* not a refusal: a record loaded without the signals of a
                                      signal file that cannot be opened (the text names them) */
  RHEO_ERROR_OTHER = 255           /* a refusal of no kind above */
} RHEOErrorCode;

/* The reason of the last refusal on the calling thread; "" when the thread's last export call
 * succeeded or none refused. Never null. One success also leaves a text: a record loaded
 * (RHEOLoadMITHeader, WFDBLoadSignal) without the signals of a signal file that cannot be opened
 * names them and the file. The text belongs to the library (nothing to free) and
 * stays valid until the thread's next export call. Takes no lock; any thread may call it. */
RHEO_API const char* RHEOGetLastError(void);

/* The kind of the refusal RHEOGetLastError describes; RHEO_ERROR_NONE exactly when its text is
 * "". Takes no lock; any thread may call it. */
RHEO_API RHEOErrorCode RHEOGetLastErrorCode(void);

#ifdef __cplusplus
}
#endif

#endif /* RHEO_ERROR_H */
