// Named mutexes on POSIX threads.

#include "aMutex.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// Keeps a pthread mutex and a private copy of its name in one heap block, handed out by create and
// released by destroy. The result of destroying, locking, trying or unlocking passes through one
// translator, with a table per operation, because the same errno can be expected in one call and
// not in another. Null mutex pointers are turned away before pthreads sees them.
struct aMutex {
  pthread_mutex_t mutex;
  char name[aMUTEX_MAX_NAME + 1];
};

namespace {

// The system errors an operation expects, and what each becomes; any other
// error is unexpected there and gives aErrUnknown.
struct ErrnoMap {
  int ebusy;
  int einval;
  int eagain;
  int edeadlk;
  int eperm;
};

// Must differ from every code placed in the tables, or that code would come out as aErrUnknown.
const int kUnexpected = -1;

const ErrnoMap kDestroyErrors = {aErrBusy, aErrParam, aErrResource, kUnexpected, kUnexpected};
const ErrnoMap kLockErrors = {kUnexpected, aErrParam, kUnexpected, aErrDuplicate, kUnexpected};
const ErrnoMap kTryLockErrors = {aErrBusy, aErrParam, kUnexpected, kUnexpected, kUnexpected};
const ErrnoMap kUnlockErrors = {kUnexpected, aErrParam, kUnexpected, kUnexpected, aErrPermission};

aErr sMapError(int error, const ErrnoMap& map) {
  int mapped = kUnexpected;
  switch (error) {
    case 0:
      return aErrNone;
    case EBUSY:
      mapped = map.ebusy;
      break;
    case EINVAL:
      mapped = map.einval;
      break;
    case EAGAIN:
      mapped = map.eagain;
      break;
    case EDEADLK:
      mapped = map.edeadlk;
      break;
    case EPERM:
      mapped = map.eperm;
      break;
    default:
      break;
  }
  // EBUSY, for example, becomes aErrBusy through kTryLockErrors but aErrUnknown through
  // kLockErrors.
  return mapped == kUnexpected ? aErrUnknown : static_cast<aErr>(mapped);
}

}  // namespace

aMutex* aMutex_Create(const char* name) {
  if (name == nullptr) {
    name = "";
  }
  // Looks at most one byte past the limit: enough to detect an overlong name, while one of exactly
  // aMUTEX_MAX_NAME characters still fits with its terminator.
  size_t length = strnlen(name, aMUTEX_MAX_NAME + 1);
  if (length > aMUTEX_MAX_NAME) {
    return nullptr;
  }
  aMutex* mutex = static_cast<aMutex*>(malloc(sizeof(aMutex)));
  if (mutex == nullptr) {
    return nullptr;
  }
  memcpy(mutex->name, name, length);
  mutex->name[length] = '\0';

  // Error-checking, so that a relock by the owner is reported, not a hang.
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) {
    free(mutex);
    return nullptr;
  }
  int error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  if (error == 0) {
    error = pthread_mutex_init(&mutex->mutex, &attributes);
  }
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) {
    free(mutex);
    return nullptr;
  }
  return mutex;
}

const char* aMutex_Identifier(aMutex* mutex) { return mutex == nullptr ? nullptr : mutex->name; }

// Clears the caller's pointer, so a second call through the same variable returns aErrParam.
aErr aMutex_Destroy(aMutex** mutex) {
  if (mutex == nullptr || *mutex == nullptr) {
    return aErrParam;
  }
  aErr err = sMapError(pthread_mutex_destroy(&(*mutex)->mutex), kDestroyErrors);
  free(*mutex);
  *mutex = nullptr;
  return err;
}

aErr aMutex_Lock(aMutex* mutex) {
  if (mutex == nullptr) {
    return aErrParam;
  }
  return sMapError(pthread_mutex_lock(&mutex->mutex), kLockErrors);
}

aErr aMutex_TryLock(aMutex* mutex) {
  if (mutex == nullptr) {
    return aErrParam;
  }
  // Never blocks: a held mutex gives aErrBusy, even when the caller itself holds it.
  return sMapError(pthread_mutex_trylock(&mutex->mutex), kTryLockErrors);
}

aErr aMutex_Unlock(aMutex* mutex) {
  if (mutex == nullptr) {
    return aErrParam;
  }
  // The error-checking type reports EPERM when the caller is not the owner, which becomes
  // aErrPermission.
  return sMapError(pthread_mutex_unlock(&mutex->mutex), kUnlockErrors);
}
