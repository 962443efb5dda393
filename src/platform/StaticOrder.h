// Construction order of static objects whose users outlive ordinary statics. Lower numbers are
// built first and destroyed last:
//   RHEO_INIT_PRIMITIVES  events and locks that library threads use (they must outlast the threads)
//   RHEO_INIT_THREADS     objects owning the library-lifetime threads (the device monitor)
//   (ordinary statics)    e.g. the object that ends the connection thread at unload
#ifndef RHEO_PLATFORM_STATIC_ORDER_H
#define RHEO_PLATFORM_STATIC_ORDER_H

#define RHEO_INIT_PRIMITIVES __attribute__((init_priority(900)))
#define RHEO_INIT_THREADS __attribute__((init_priority(1000)))

#endif  // RHEO_PLATFORM_STATIC_ORDER_H
