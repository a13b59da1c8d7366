#pragma once
// A scoped hold of a framework mutex, for the library's own sources.

#include "aKorvane2/vqnThread.h"

// Holds a mutex for a scope.
class MutexLock {
 public:
  explicit MutexLock(vqnMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
  ~MutexLock() { m_mutex->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  vqnMutex* m_mutex;
};
