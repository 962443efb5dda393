// RHEOGetLastError: the text of the calling thread's last refusal (platform/Refusal.h).
#include <rheo/error.h>

#include "platform/Refusal.h"

extern "C" {

// No API lock: it reads only the calling thread's own record.
RHEO_API const char* RHEOGetLastError(void) { return LastRefusalText(); }

}  // extern "C"
