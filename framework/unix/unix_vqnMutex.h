#pragma once
// vqnMutex over one POSIX mutex with default attributes.

#include <pthread.h>

#include "aKorvane2/vqnThread.h"

class unix_vqnMutex : public vqnMutex {
 public:
  unix_vqnMutex();
  ~unix_vqnMutex() override;
  void lock() override;
  void unlock() override;

 private:
  pthread_mutex_t m_mutex;
};
