// The API lock, held by every export for its whole body (first in the library's lock order:
// API lock, then the playback lock, then the output-signal queue lock, then the port lock).
// No library thread takes it.
#ifndef RHEO_API_API_LOCK_H
#define RHEO_API_API_LOCK_H

#include "platform/CriticalSection.h"

extern CSimpleCriticalSection g_APICriticalSection;

#endif  // RHEO_API_API_LOCK_H
