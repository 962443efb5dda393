// Periodic timers whose ticks arrive as events. A timer named after SIGUSR1 sets
// g_hSigUsr1Event, one named after SIGUSR2 sets g_hSigUsr2Event, once per expiry.
//
// The ticks come from a timer thread owned by the timer, not from a signal: a process-directed
// signal would interrupt the host's own blocking calls, which a library must not impose. No signal
// is sent and no signal disposition of the process is changed.
#ifndef RHEO_PLATFORM_TIMER_H
#define RHEO_PLATFORM_TIMER_H

#include "platform/Event.h"

extern CAutoResetEvent g_hSigUsr1Event;
extern CAutoResetEvent g_hSigUsr2Event;

// period in milliseconds (> 0); signo 10 or 12. Null when the timer cannot be made.
void* CreateNewTimer(unsigned int period, unsigned int& signo);
// Stops the timer and joins its thread; handle becomes null. Harmless on a null handle.
void DeleteTimer(unsigned int signo, void*& handle);

#endif  // RHEO_PLATFORM_TIMER_H
