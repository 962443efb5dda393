/* librheo: why the last refused call of this thread was refused.
 *
 * The exports report a refusal as null or false (rheo.h); RHEOGetLastError gives its reason as
 * text for a person to read, e.g. "signal file 100s.dat: not found" or "lock file of ttyACM0 is
 * held by process 24140". The text is not a stable interface: do not parse it.
 */
#ifndef RHEO_ERROR_H
#define RHEO_ERROR_H

#include <rheo/rheo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reason of the last refusal on the calling thread; "" when the thread's last export call
 * succeeded or none refused. Never null. The text belongs to the library (nothing to free) and
 * stays valid until the thread's next export call. Takes no lock; any thread may call it. */
RHEO_API const char* RHEOGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* RHEO_ERROR_H */
