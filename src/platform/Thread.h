// Threads, sleeps and descriptor closing under the names the modules use. Threads are joinable
// and ended by their owners (a stop flag or event, then JoinThread); nothing cancels them.
#ifndef RHEO_PLATFORM_THREAD_H
#define RHEO_PLATFORM_THREAD_H

// A thread handle is the POSIX thread id; 0 means no thread.
bool CreateThread(unsigned long* thread, void* (*start)(void*), void* argument);
void JoinThread(unsigned long thread);
// Lets a thread that cannot be joined by its owner (it asked to end itself) release itself.
void DetachThread(unsigned long thread);
bool IsCurrentThread(unsigned long thread);
void CloseThread(unsigned long thread);  // kept for symmetry with CreateThread; does nothing
// Names a thread (at most 15 characters), so that the library's threads can be told apart in a
// debugger or /proc. Called by the creator, so the name is in place when the creator returns.
void SetThreadName(unsigned long thread, const char* name);

// Whether this process is a child forked after the library was loaded. It inherited the library's
// state but none of its threads, and the device it may have claimed is the parent's: the owners
// of the library-lifetime threads do nothing at its unload (no join of a thread that is not
// there, no stop or close sent on the parent's port).
bool InForkedChild();

// Sleeps the full period, resuming after interruptions.
void SleepEx(unsigned int milliseconds);

bool CloseHandle(long descriptor);

#endif  // RHEO_PLATFORM_THREAD_H
