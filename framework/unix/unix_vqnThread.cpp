// POSIX threads with a message queue, a wake condition for yield and one
// completion per synchronous send.

#include "unix_vqnThread.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>

#include "../macx/macx_vqnCocoaMemPool.h"
#include "../threadReply.h"
#include "aKorvane2/vqnException.h"

namespace {

constexpr std::chrono::seconds kSyncSendLimit(5);
constexpr std::chrono::seconds kStopLimit(5);

}  // namespace

unix_vqnThread::unix_vqnThread(const char* name, bool autoreleasePool)
    : vqnThread(name),
      m_initialised(false),
      m_autoreleasePool(autoreleasePool),
      m_wakeCount(0),
      m_bodyEnded(false),
      m_handle(),
      m_ownId(),
      m_starterId(),
      m_ownIdKnown(false) {}

// Asks the body to stop, wakes it in case it sits in yield, and then joins it. After five seconds
// without an end a warning is printed, but the join still waits as long as the body runs.
unix_vqnThread::~unix_vqnThread() {
  if (m_initialised) {
    m_done = 1;
    wake();
    // Counted on the monotonic clock: sleeps overshoot on a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    bool ended;
    {
      std::unique_lock<std::mutex> lock(m_endMutex);
      ended = m_endCondition.wait_until(lock, deadline, [this] { return m_bodyEnded; });
    }
    if (!ended) fprintf(stderr, "thread (%s) not stopping\n", name());
    pthread_join(m_handle, nullptr);
  }
  // The base part deletes the messages still queued; their senders learn
  // that they were not processed.
}

bool unix_vqnThread::start(vqnRunable* runable) {
  if (m_initialised || !runable) return false;
  m_starterId = pthread_self();
  m_runable = runable;
  int result = pthread_create(&m_handle, nullptr, &unix_vqnThread::threadProc, this);
  if (result != 0) {
    fprintf(stderr, "unable to create thread (%d)\n", result);
    return false;
  }
  // Set after pthread_create succeeded, because the destructor joins m_handle on the strength of
  // this flag.
  m_initialised = true;
  return true;
}

void* unix_vqnThread::threadProc(void* self) {
  unix_vqnThread* thread = static_cast<unix_vqnThread*>(self);
  thread->m_ownId = pthread_self();
  // The id is written before the atomic flag, so a thread that sees the flag set in
  // isThreadContext reads a complete id.
  thread->m_ownIdKnown.store(true);
  thread->m_running = 1;
  {
    std::unique_ptr<macx_vqnCocoaMemPool> pool;
    if (thread->m_autoreleasePool) pool.reset(new macx_vqnCocoaMemPool());
    try {
      thread->m_runable->run();
    } catch (const vqnException&) {
      // A body that fails ends its thread quietly.
    }
  }
  thread->m_running = 0;
  thread->m_done = 1;
  std::lock_guard<std::mutex> lock(thread->m_endMutex);
  thread->m_bodyEnded = true;
  thread->m_endCondition.notify_all();
  return nullptr;
}

void unix_vqnThread::wake() {
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  ++m_wakeCount;
  m_wakeCondition.notify_all();
}

// Takes over the message. A synchronous send returns what the reply reports by the deadline; the
// local shared_ptr keeps that reply alive even when the receiver has deleted the message by then.
bool unix_vqnThread::sendMessage(vqnMessage* message, bool async) {
  if (!message) return false;
  std::shared_ptr<vqnMessageReply> reply;
  auto deadline = std::chrono::steady_clock::now() + kSyncSendLimit;
  if (!async) {
    reply = std::make_shared<vqnMessageReply>();
    message->m_thread = this;
    message->m_reply = reply;
  }
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    try {
      // In at the front here, out at the tail in getMessage: messages are handled in the order
      // sent.
      m_queue.toFront(message);
    } catch (...) {
      delete message;
      throw;
    }
  }
  // Called after m_queueMutex is released. yield takes m_wakeMutex first and the queue lock inside
  // it, so holding both here in the opposite order could deadlock.
  wake();
  return async ? true : reply->wait(deadline);
}

vqnMessage* unix_vqnThread::getMessage() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_queue.removeTail();
}

// True when the whole time passed without a wake; false for a zero time, a queued message or a
// wake.
bool unix_vqnThread::yield(unsigned long ms) {
  if (ms == 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  {
    // Checked with m_wakeMutex held: a message queued just after this look cannot be counted by
    // wake until the wait below releases the mutex, so its wake is not missed.
    std::lock_guard<std::mutex> queueLock(m_queueMutex);
    if (m_queue.count() > 0) return false;
  }
  uint64_t seen = m_wakeCount;
  // Comparing counts lets a spurious wakeup go back to waiting.
  bool woken = m_wakeCondition.wait_until(lock, deadline, [&] { return m_wakeCount != seen; });
  return !woken;
}

bool unix_vqnThread::isThreadContext() {
  return m_ownIdKnown.load() && pthread_equal(pthread_self(), m_ownId) != 0;
}

void unix_vqnThread::sync(vqnMessage* message) {
  if (message && message->m_reply) message->m_reply->markProcessed();
}
