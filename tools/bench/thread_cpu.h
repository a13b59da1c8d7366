#pragma once
// CPU time a thread has used so far, in seconds (0 when it cannot be read).

#include <pthread.h>
#include <time.h>

inline double threadCpuSeconds(pthread_t thread) {
  clockid_t id;
  if (pthread_getcpuclockid(thread, &id) != 0) return 0;
  timespec t{};
  clock_gettime(id, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
