#ifndef AKORVANE2_VQNTHREAD_H
#define AKORVANE2_VQNTHREAD_H
// Threads with message queues, mutexes, and the factory that makes the
// platform's kinds of both.

#include <atomic>
#include <memory>

#include "vqnList.h"
#include "vqnString.h"

// The body of a thread: run() is called on the new thread.
class aKV_EXPORT vqnRunable {
 public:
  virtual ~vqnRunable();
  virtual int run() = 0;
};

class vqnThread;
struct vqnMessageReply;  // completion of one synchronous send

// Work sent to a thread. The receiving thread owns it from sendMessage on,
// calls process() on its own thread and deletes it.
class aKV_EXPORT vqnMessage {
 public:
  vqnMessage();
  virtual ~vqnMessage();  // wakes a synchronous sender that waits for it
  vqnMessage(const vqnMessage&) = delete;
  vqnMessage& operator=(const vqnMessage&) = delete;
  virtual void process() = 0;

  vqnThread* m_thread;                      // set for a synchronous send
  std::shared_ptr<vqnMessageReply> m_reply;  // shared with that sender
};

class aKV_EXPORT vqnThread {
 public:
  // Asks the body to finish, waits until it has, and deletes the messages
  // still queued. Never throws: a body that does not stop within 5 s is
  // reported on standard error and waited for.
  virtual ~vqnThread();
  // Starts the thread, which calls the runable's run(): false when it could
  // not be started (no memory, no room for its stack) or was started before.
  virtual bool start(vqnRunable* runable) = 0;
  // Queues the message (the thread owns it from then on). A synchronous send
  // waits up to 5 s until it has been processed and deleted, and returns
  // whether it was processed; an asynchronous one returns true.
  virtual bool sendMessage(vqnMessage* message, bool async) = 0;
  // The oldest queued message, removed from the queue, or null.
  virtual vqnMessage* getMessage() = 0;
  // Waits up to ms for a message: true when the time ran out.
  virtual bool yield(unsigned long ms) = 0;
  virtual bool isDone();
  virtual bool isThreadContext() = 0;
  // Notes for the synchronous sender that the message was processed; the
  // message's deletion then wakes that sender.
  virtual void sync(vqnMessage* message) = 0;
  // Processes and deletes the oldest message; false when there was none.
  virtual bool handleMessage();

  bool isRunning() const { return m_running.load() != 0; }
  const char* name() const { return m_name.c_str(); }

 protected:
  explicit vqnThread(const char* name);
  vqnThread(const vqnThread&) = delete;
  vqnThread& operator=(const vqnThread&) = delete;

  std::atomic<uint8_t> m_running;
  std::atomic<uint8_t> m_done;  // request to stop; also set when the body ended
  vqnRunable* m_runable;
  vqnList<vqnMessage> m_queue;  // newest at the head
  vqnString m_name;
};

// Not recursive: a thread that locks it twice blocks itself.
class aKV_EXPORT vqnMutex {
 public:
  virtual ~vqnMutex();
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

class vqnCommandLine;

class aKV_EXPORT vqnOSFactory {
 public:
  // A new command line on the process's terminal; the caller owns it.
  static vqnCommandLine* commandLine(bool plainTerminal);
  // A new thread, not started; the caller owns it.
  static vqnThread* thread(const char* name, bool autoreleasePool);
  // A new mutex; the caller owns it.
  static vqnMutex* mutex(const char* name);
};

#endif
