/*
 * Creates a POSIX mutex along with its object and destroys it again, throwing vqnException when
 * the system refuses one.
 */
#include "unix_vqnMutex.h"

#include "aKorvane2/vqnException.h"

unix_vqnMutex::unix_vqnMutex() {
  if (pthread_mutex_init(&m_mutex, nullptr) != 0) throw vqnException(aErrMemory, "creating mutex");
}

unix_vqnMutex::~unix_vqnMutex() { pthread_mutex_destroy(&m_mutex); }

void unix_vqnMutex::lock() { pthread_mutex_lock(&m_mutex); }

void unix_vqnMutex::unlock() { pthread_mutex_unlock(&m_mutex); }
