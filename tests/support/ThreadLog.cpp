// Preloaded (LD_PRELOAD) into a program under test: appends a line to the file that
// RHEO_TEST_THREAD_LOG names for every thread the program starts, so a test can tell how many
// threads a whole process started without a hook in the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (const char* log = getenv("RHEO_TEST_THREAD_LOG")) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "thread\n", 7);
      close(fd);
    }
  }
  return real(thread, attributes, start, argument);
}
