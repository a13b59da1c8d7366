// Packet queues on POSIX threads: one mutex and one condition variable per
// queue, one read-write lock for the registry that maps handles to queues
// (look-ups, one per operation, share it, so that the threads of different
// links do not queue up on it).
//
// Lock order: the registry lock is only held while the list is searched or
// changed, never together with a queue mutex.
//
// Lifetime: a queue record is reference-counted. The registry holds one
// reference, and every lookup takes one more for the duration of the
// operation, so a thread sleeping on a queue that is destroyed meanwhile
// wakes on a record that still exists, sees the queue marked destroyed
// (count -1) and returns null. The last reference frees the record.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "aPacketFifo.h"

namespace {

const uint16_t sFifoCheck = 0xFEED;

struct sElement {
  aPacket packet;
  sElement* next;
};

struct sFifo {
  // Guarded by the queue mutex.
  uint16_t check = 0;
  int64_t count = 0;  // -1 once destroyed
  uint64_t puts = 0;  // number of puts so far; tells a put from a spurious wake-up
  bool woken = false;  // a wake that no AwaitOrWake has taken yet
  sElement* head = nullptr;
  sElement* tail = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t cond;

  std::atomic<int> refs{1};  // the registry's reference to begin with

  // Registry entry, guarded by the registry lock.
  aPacketFifoRef handle = 0;
  sFifo* next = nullptr;
};

pthread_rwlock_t sRegistryLock = PTHREAD_RWLOCK_INITIALIZER;
sFifo* sRegistryHead = nullptr;
sFifo* sRegistryTail = nullptr;
aPacketFifoRef sNextHandle = 1;

// Milliseconds of the monotonic clock that the condition variables use.
uint64_t sMonotonicMS(void) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The absolute deadline timeoutMs from now; false when the sum overflows.
bool sDeadline(uint64_t timeoutMs, uint64_t* deadlineMs) {
  const uint64_t now = sMonotonicMS();
  if (timeoutMs > UINT64_MAX - now) return false;
  *deadlineMs = now + timeoutMs;
  return true;
}

// Sleeps on the queue's condition variable until signalled or deadlineMs has
// passed. Called with the queue mutex held.
void sWaitUntil(sFifo* fifo, uint64_t deadlineMs) {
  struct timespec abstime;
  abstime.tv_sec = static_cast<time_t>(deadlineMs / 1000u);
  abstime.tv_nsec = static_cast<long>((deadlineMs % 1000u) * 1000000u);
  pthread_cond_timedwait(&fifo->cond, &fifo->mutex, &abstime);
}

void sFreeRecord(sFifo* fifo) {
  pthread_cond_destroy(&fifo->cond);
  pthread_mutex_destroy(&fifo->mutex);
  delete fifo;
}

// Finds the queue of a handle and takes a reference to it; null when the
// handle is unknown.
sFifo* sGetFifo(aPacketFifoRef handle) {
  if (handle == 0) return nullptr;
  pthread_rwlock_rdlock(&sRegistryLock);
  sFifo* fifo = sRegistryHead;
  while (fifo != nullptr && fifo->handle != handle) fifo = fifo->next;
  if (fifo != nullptr) fifo->refs.fetch_add(1, std::memory_order_relaxed);
  pthread_rwlock_unlock(&sRegistryLock);
  return fifo;
}

void sRelease(sFifo* fifo) {
  if (fifo->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) sFreeRecord(fifo);
}

// Locks a looked-up queue; false (unlocked) when the record is not a live
// queue.
bool sLockValid(sFifo* fifo) {
  pthread_mutex_lock(&fifo->mutex);
  if (fifo->check != sFifoCheck || fifo->count < 0) {
    pthread_mutex_unlock(&fifo->mutex);
    return false;
  }
  return true;
}

// Unlinks the element after prev (the head when prev is null). Queue mutex
// held.
sElement* sUnlink(sFifo* fifo, sElement* prev) {
  sElement* element = prev != nullptr ? prev->next : fifo->head;
  if (prev != nullptr) {
    prev->next = element->next;
  } else {
    fifo->head = element->next;
  }
  if (fifo->tail == element) fifo->tail = prev;
  fifo->count--;
  element->next = nullptr;
  return element;
}

// The first element the filter accepts, unlinked; null when none is. Queue
// mutex held.
sElement* sTakeFirst(sFifo* fifo, aPacketFilterProc filter, void* ref) {
  sElement* prev = nullptr;
  for (sElement* element = fifo->head; element != nullptr; element = element->next) {
    if (filter == nullptr || filter(&element->packet, ref)) return sUnlink(fifo, prev);
    prev = element;
  }
  return nullptr;
}

// Hands an unlinked element's packet to the caller's preallocated record, or
// frees that record when nothing was taken. Called without the queue mutex.
aPacket* sDeliver(sElement* element, aPacket* result) {
  if (element == nullptr) {
    aPacket_Destroy(&result);
    return nullptr;
  }
  *result = element->packet;
  std::free(element);
  return result;
}

// The frame of every take: a preallocated record, the look-up, the queue
// locked while take(fifo) unlinks an element (or null), the delivery.
template <typename Take>
aPacket* sTake(aPacketFifoRef handle, Take take) {
  aPacket* result = aPacket_Create();
  if (result == nullptr) return nullptr;
  sFifo* fifo = sGetFifo(handle);
  if (fifo == nullptr) return sDeliver(nullptr, result);

  sElement* taken = nullptr;
  if (sLockValid(fifo)) {
    taken = take(fifo);
    pthread_mutex_unlock(&fifo->mutex);
  }
  sRelease(fifo);
  return sDeliver(taken, result);
}

// Shared body of GetFirst and AwaitFirst: waits up to deadlineMs for an
// accepted packet; no wait at all when wait is false.
aPacket* sFirst(aPacketFifoRef handle, aPacketFilterProc filter, void* ref, bool wait, uint64_t deadlineMs) {
  return sTake(handle, [&](sFifo* fifo) {
    for (;;) {
      sElement* taken = sTakeFirst(fifo, filter, ref);
      if (taken != nullptr || !wait || sMonotonicMS() >= deadlineMs) return taken;
      // Queued packets that the filter rejects are not searched again until a
      // put (or the deadline) wakes us.
      sWaitUntil(fifo, deadlineMs);
      if (fifo->count < 0) return static_cast<sElement*>(nullptr);  // destroyed while we slept
    }
  });
}

}  // namespace

aPacketFifoRef aPacketFifo_Create(void) {
  sFifo* fifo = new (std::nothrow) sFifo();
  if (fifo == nullptr) return 0;
  if (pthread_mutex_init(&fifo->mutex, nullptr) != 0) {
    delete fifo;
    return 0;
  }
  pthread_condattr_t attr;
  bool condOk = pthread_condattr_init(&attr) == 0;
  if (condOk) {
    condOk =
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&fifo->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!condOk) {
    pthread_mutex_destroy(&fifo->mutex);
    delete fifo;
    return 0;
  }
  fifo->check = sFifoCheck;

  pthread_rwlock_wrlock(&sRegistryLock);
  fifo->handle = sNextHandle++;
  if (sRegistryTail != nullptr) {
    sRegistryTail->next = fifo;
  } else {
    sRegistryHead = fifo;
  }
  sRegistryTail = fifo;
  const aPacketFifoRef handle = fifo->handle;
  pthread_rwlock_unlock(&sRegistryLock);
  return handle;
}

aErr aPacketFifo_Destroy(aPacketFifoRef* handle) {
  if (handle == nullptr || *handle == 0) return aErrNotFound;

  pthread_rwlock_wrlock(&sRegistryLock);
  sFifo* prev = nullptr;
  sFifo* fifo = sRegistryHead;
  while (fifo != nullptr && fifo->handle != *handle) {
    prev = fifo;
    fifo = fifo->next;
  }
  if (fifo != nullptr) {
    if (prev != nullptr) {
      prev->next = fifo->next;
    } else {
      sRegistryHead = fifo->next;
    }
    if (sRegistryTail == fifo) sRegistryTail = prev;
    fifo->next = nullptr;
  }
  pthread_rwlock_unlock(&sRegistryLock);
  if (fifo == nullptr) return aErrNotFound;

  pthread_mutex_lock(&fifo->mutex);
  sElement* element = fifo->head;
  fifo->head = nullptr;
  fifo->tail = nullptr;
  fifo->count = -1;
  fifo->check = 0;
  pthread_cond_broadcast(&fifo->cond);
  pthread_mutex_unlock(&fifo->mutex);

  while (element != nullptr) {
    sElement* next = element->next;
    std::free(element);
    element = next;
  }
  sRelease(fifo);
  *handle = 0;
  return aErrNone;
}

size_t aPacketFifo_GetLength(aPacketFifoRef handle) {
  sFifo* fifo = sGetFifo(handle);
  if (fifo == nullptr) return 0;
  size_t length = 0;
  if (sLockValid(fifo)) {
    length = static_cast<size_t>(fifo->count);
    pthread_mutex_unlock(&fifo->mutex);
  }
  sRelease(fifo);
  return length;
}

aErr aPacketFifo_Put(aPacketFifoRef handle, const aPacket* packet) {
  sFifo* fifo = sGetFifo(handle);
  if (fifo == nullptr) return aErrParam;
  if (!aVALIDPACKET(packet)) {
    sRelease(fifo);
    return aErrParam;
  }
  sElement* element = static_cast<sElement*>(std::malloc(sizeof(sElement)));
  if (element == nullptr) {
    sRelease(fifo);
    return aErrResource;
  }
  element->packet = *packet;
  element->next = nullptr;

  aErr err = aErrNone;
  bool queued = false;
  pthread_mutex_lock(&fifo->mutex);
  if (fifo->count < 0) {
    err = aErrCancel;
  } else if (fifo->check != sFifoCheck) {
    err = aErrParam;
  } else {
    if (fifo->tail != nullptr) {
      fifo->tail->next = element;
    } else {
      fifo->head = element;
    }
    fifo->tail = element;
    fifo->count++;
    fifo->puts++;
    element = nullptr;
    queued = true;
  }
  pthread_mutex_unlock(&fifo->mutex);
  // Signalled after the unlock, so that the woken taker does not run into
  // the mutex still held; the reference keeps the record alive.
  if (queued) pthread_cond_signal(&fifo->cond);

  std::free(element);  // only when it was not queued
  sRelease(fifo);
  return err;
}

aPacket* aPacketFifo_Get(aPacketFifoRef handle) { return sFirst(handle, nullptr, nullptr, false, 0); }

aPacket* aPacketFifo_Await(aPacketFifoRef handle, uint64_t timeoutMs) {
  uint64_t deadlineMs = 0;
  if (!sDeadline(timeoutMs, &deadlineMs)) return nullptr;
  return sTake(handle, [&](sFifo* fifo) {
    // An empty queue is waited on for one put. A put that another taker
    // empties the queue after ends the wait with nothing; spurious wake-ups
    // do not.
    const uint64_t puts = fifo->puts;
    while (fifo->count == 0 && fifo->puts == puts && sMonotonicMS() < deadlineMs) {
      sWaitUntil(fifo, deadlineMs);
    }
    return fifo->count > 0 ? sUnlink(fifo, nullptr) : nullptr;
  });
}

aPacket* aPacketFifo_AwaitOrWake(aPacketFifoRef handle) {
  return sTake(handle, [](sFifo* fifo) -> sElement* {
    // No deadline, so no timer: an idle taker costs nothing until woken.
    while (fifo->count == 0 && !fifo->woken) pthread_cond_wait(&fifo->cond, &fifo->mutex);
    if (fifo->count > 0) return sUnlink(fifo, nullptr);
    fifo->woken = false;  // taken by this wait; a destroyed queue ends it too
    return nullptr;
  });
}

aErr aPacketFifo_Wake(aPacketFifoRef handle) {
  sFifo* fifo = sGetFifo(handle);
  if (fifo == nullptr) return aErrParam;
  if (sLockValid(fifo)) {
    fifo->woken = true;
    pthread_cond_broadcast(&fifo->cond);
    pthread_mutex_unlock(&fifo->mutex);
  }
  sRelease(fifo);
  return aErrNone;
}

aPacket* aPacketFifo_GetFirst(aPacketFifoRef handle, aPacketFilterProc filter, void* ref) {
  return sFirst(handle, filter, ref, false, 0);
}

aPacket* aPacketFifo_AwaitFirst(aPacketFifoRef handle, aPacketFilterProc filter, void* ref,
                                uint64_t timeoutMs) {
  uint64_t deadlineMs = 0;
  if (!sDeadline(timeoutMs, &deadlineMs)) return nullptr;
  return sFirst(handle, filter, ref, true, deadlineMs);
}

size_t aPacketFifo_DrainPackets(aPacketFifoRef handle, aPacketFilterProc filter, void* ref) {
  sFifo* fifo = sGetFifo(handle);
  if (fifo == nullptr) return 0;
  size_t drained = 0;
  sElement* freed = nullptr;
  if (sLockValid(fifo)) {
    sElement* prev = nullptr;
    sElement* element = fifo->head;
    while (element != nullptr) {
      sElement* next = element->next;
      if (filter == nullptr || filter(&element->packet, ref)) {
        sUnlink(fifo, prev);
        element->next = freed;
        freed = element;
        drained++;
      } else {
        prev = element;
      }
      element = next;
    }
    pthread_mutex_unlock(&fifo->mutex);
  }
  sRelease(fifo);
  while (freed != nullptr) {
    sElement* next = freed->next;
    std::free(freed);
    freed = next;
  }
  return drained;
}
