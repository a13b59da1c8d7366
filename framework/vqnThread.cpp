// The platform-independent part of threads and messages.

#include "aKorvane2/vqnThread.h"

#include "threadReply.h"

vqnRunable::~vqnRunable() {}

vqnMutex::~vqnMutex() {}

vqnMessage::vqnMessage() : m_thread(nullptr) {}

vqnMessage::~vqnMessage() {
  // The derived parts are gone by now, so the sender may free whatever they
  // used. A message deleted without having been processed still ends its
  // sender's wait, as not processed.
  if (m_reply) m_reply->complete();
}

vqnThread::vqnThread(const char* name) : m_running(0), m_done(0), m_runable(nullptr), m_name(name) {}

vqnThread::~vqnThread() {}

bool vqnThread::isDone() { return m_done.load() != 0; }

bool vqnThread::handleMessage() {
  std::unique_ptr<vqnMessage> message(getMessage());
  if (!message) return false;
  message->process();
  sync(message.get());
  message.reset();  // wakes a synchronous sender
  return true;
}
