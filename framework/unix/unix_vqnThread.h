#pragma once
// vqnThread over a POSIX thread. The object outlives its thread: the
// destructor joins it.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "aKorvane2/vqnThread.h"

class unix_vqnThread : public vqnThread {
 public:
  unix_vqnThread(const char* name, bool autoreleasePool);
  ~unix_vqnThread() override;

  bool start(vqnRunable* runable) override;
  bool sendMessage(vqnMessage* message, bool async) override;
  vqnMessage* getMessage() override;
  bool yield(unsigned long ms) override;
  bool isThreadContext() override;
  void sync(vqnMessage* message) override;

 private:
  static void* threadProc(void* self);
  void wake();

  bool m_initialised;  // the POSIX thread was created
  bool m_autoreleasePool;
  std::mutex m_queueMutex;
  std::mutex m_wakeMutex;
  std::condition_variable m_wakeCondition;
  uint64_t m_wakeCount;  // under m_wakeMutex: sends and stop requests so far
  std::mutex m_endMutex;
  std::condition_variable m_endCondition;
  bool m_bodyEnded;  // under m_endMutex: the body has returned
  pthread_t m_handle;
  pthread_t m_ownId;
  pthread_t m_starterId;
  std::atomic<bool> m_ownIdKnown;
};
