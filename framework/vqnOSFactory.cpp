// The factory of the platform's threads and mutexes.

#include "aKorvane2/vqnThread.h"
#include "unix/unix_vqnMutex.h"
#include "unix/unix_vqnThread.h"

vqnThread* vqnOSFactory::thread(const char* name, bool autoreleasePool) {
  return new unix_vqnThread(name, autoreleasePool);
}

vqnMutex* vqnOSFactory::mutex(const char*) { return new unix_vqnMutex(); }
