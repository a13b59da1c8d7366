// The HTTP server's listening thread and its connection threads. Blocked
// accept and receive calls are woken with shutdown() before their threads
// are deleted, so that idle keep-alive clients never hold up the server's
// destruction. The listening thread waits for clients and for the end of a
// connection alike, so that an ended connection is deleted at once; at the
// connection limit a new client takes the place of the connection that has
// waited longest for a request with nothing of it received (that one is
// closed); with none such the listener waits for a connection to end or to
// start waiting, and it waits a short while when the system has no
// descriptor, memory or thread for a new one. A connection waits for its
// client's bytes no longer than its limits, and for room to send its reply
// no longer than the idle limit.
//
// A reply counts as sent once the client has taken all of it: bytes the
// system still holds for the client (SIOCOUTQ) keep a connection from being
// idle or closed to make room, and its idle time starts when the client took
// the last one. A close sends the end of the stream, reads what the client
// still sends until it has taken everything and closed its end, and only
// then closes; a connection is reset only when its client stopped taking a
// reply for the idle limit, or broke off, or was refused and did not take
// the refusal within the linger.

#include <errno.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "../vqnHTTPServerInternal.h"
#include "aKorvane2/aIO.h"
#include "unix_aNet.h"

namespace {

// Tells the "http" thread that a connection ended: it deletes it.
class vqnConnectionDoneMessage : public vqnMessage {
 public:
  vqnConnectionDoneMessage(vqnHTTPServer& server, vqnHTTPServer::connection* c) : m_server(server), m_connection(c) {}
  void process() override { m_server.removeConnection(m_connection); }

 private:
  vqnHTTPServer& m_server;
  vqnHTTPServer::connection* m_connection;
};

std::atomic<unsigned int> sDefaultCounter(1);

// A connection's time to complete a request, unless set.
const unsigned int kIdleLimitMS = 60000;
// How much later than its deadline a wait for the client may end.
constexpr std::chrono::microseconds kTimeoutSlack(10000);
// How long the listener waits before it tries again to accept a client the
// system had no descriptor or memory for, unless a connection ends first.
const int kAcceptBackOffMS = 100;
// How often the listener, at the limit with a client, looks again while the
// only connections that could make room still have replies being taken.
const int kTakingCheckMS = 50;
// How long a closing connection waits for its client's end once the client
// has taken every byte (never longer than the idle limit).
constexpr std::chrono::milliseconds kLinger(2000);

// Bytes sent on the socket that the client has not acknowledged yet, the
// end of the stream included: 0 once it has taken everything; -1 when the
// connection is gone (reset) or cannot be asked.
int sUntaken(int descriptor) {
  int queued = 0;
  if (ioctl(descriptor, SIOCOUTQ, &queued) != 0) return -1;
  if (queued > 0) {
    // A reset leaves the count as it was: the bytes will never be taken.
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE) return -1;
  }
  return queued;
}

// When the client last acknowledged anything: with nothing left to take,
// when it took the last byte (or later). The earliest time when unknown.
vqnHTTPServer::connection::clock::time_point sLastTaken(int descriptor) {
  using clock = vqnHTTPServer::connection::clock;
  tcp_info info = {};
  socklen_t size = sizeof info;
  if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return clock::time_point::min();
  return clock::now() - std::chrono::milliseconds(info.tcpi_last_ack_recv);
}

// How often a connection looks whether its client takes a reply that is
// still queued: often enough to judge a stalled client near the idle limit.
std::chrono::milliseconds sTakingStep(std::chrono::milliseconds idle) {
  return std::clamp(idle / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
}

// Whether accept failed for want of descriptors or memory: the waiting client
// stays queued, and accepting again at once fails again.
bool sOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

const char* sReason(unsigned int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Bad Request";
  }
}

}  // namespace

vqnHTTPServer::connection::connection(vqnHTTPServer& server, int descriptor)
    : m_server(server),
      m_thread(vqnOSFactory::thread("connection", false)),
      m_descriptor(descriptor),
      m_request(nullptr),
      m_requestDone(false),
      m_closeAfterReply(false),
      m_begun(false),
      m_since(clock::now()),
      m_timeout(0),
      m_sendLimitMS(0),
      m_sendFailed(false),
      m_refused(false),
      m_headOnly(false),
      m_headState(0),
      m_waiting(true),
      m_closing(false),
      m_evicted(false),
      m_waitingSince(m_since),
      m_lastReply(m_since) {}

vqnHTTPServer::connection::~connection() {
  wake();
  delete m_thread;
  close(m_descriptor);
}

void vqnHTTPServer::connection::wake() { shutdown(m_descriptor, SHUT_RDWR); }

bool vqnHTTPServer::connection::waitingSince(clock::time_point* since, bool* taking) {
  std::lock_guard<std::mutex> lock(m_waitLock);
  if (!m_waiting || m_evicted) return false;
  if (sUntaken(m_descriptor) > 0) {
    *taking = true;
    return false;
  }
  *since = m_closing ? clock::time_point::min() : std::max(m_waitingSince, sLastTaken(m_descriptor));
  return true;
}

bool vqnHTTPServer::connection::evict(bool* taking) {
  std::lock_guard<std::mutex> lock(m_waitLock);
  if (!m_waiting || m_evicted) return false;
  // Bytes the system holds from the client are a request begun: it is never
  // dropped (a closing connection drops them anyway). Under the lock the
  // thread cannot take them meanwhile, nor send.
  int queued = 0;
  if (!m_closing && (ioctl(m_descriptor, FIONREAD, &queued) != 0 || queued > 0)) return false;
  // A reply the client is still taking is not cut off.
  if (sUntaken(m_descriptor) > 0) {
    if (taking) *taking = true;
    return false;
  }
  m_evicted = true;
  wake();
  return true;
}

bool vqnHTTPServer::connection::evicted() {
  std::lock_guard<std::mutex> lock(m_waitLock);
  return m_evicted;
}

void vqnHTTPServer::connection::handleRequest(const char* uri, request& r) {
  if (static_cast<http&>(r).wantsClose()) m_closeAfterReply = true;
  m_headOnly = static_cast<http&>(r).isHead();
  m_headState = 0;
  m_server.handleHTTPRequest(uri, r);
  if (!m_heldHeader.empty()) send(nullptr, 0);  // a reply without a body
  m_headOnly = false;
  m_requestDone = true;
}

int vqnHTTPServer::connection::send(const unsigned char* data, unsigned int length) {
  std::string header;
  header.swap(m_heldHeader);  // it goes out now, or not at all
  if (m_sendFailed) return -1;
  // Taken before the bytes leave: a client that has the reply sees that the
  // connection waits since before then.
  m_lastReply = clock::now();
  // A reply to HEAD is its header alone, however the handler writes it: the
  // bytes after its end are taken as sent.
  const unsigned int asked = length;
  if (m_headOnly) {
    header.resize(httpHeadBytes(&m_headState, reinterpret_cast<const unsigned char*>(header.data()),
                                static_cast<unsigned int>(header.size())));
    length = httpHeadBytes(&m_headState, data, length);
  }
  // A client that takes none of the reply for the idle limit ends the
  // connection, as one that sends nothing does: each send waits that long
  // at most for room in the socket.
  const unsigned int limit = m_server.m_idleLimitMS.load();
  if (limit != m_sendLimitMS) {
    timeval wait = {static_cast<time_t>(limit / 1000), static_cast<suseconds_t>(limit % 1000 * 1000)};
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0) m_sendLimitMS = limit;
  }
  const size_t total = header.size() + length;
  size_t sent = 0;
  // One send normally; a full socket buffer may take several.
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < header.size()) parts[count++] = {&header[sent], header.size() - sent};
    const size_t bodySent = sent > header.size() ? sent - header.size() : 0;
    if (bodySent < length) parts[count++] = {const_cast<unsigned char*>(data) + bodySent, length - bodySent};
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(m_descriptor, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      printf("send error\n");
      m_sendFailed = true;
      return -1;
    }
    if (n == 0) {
      printf("partial send\n");
      m_sendFailed = true;
      return -1;
    }
    sent += static_cast<size_t>(n);
  }
  return static_cast<int>(asked);
}

void vqnHTTPServer::connection::refuse(unsigned int status) {
  m_refused = true;
  char text[128];
  int n = snprintf(text, sizeof text, "HTTP/1.1 %u %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", status,
                   sReason(status));
  m_request->reply(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(n));
}

// Feeds received bytes to the requests they belong to; false when the
// connection is to close.
bool vqnHTTPServer::connection::serve(const unsigned char* data, unsigned int length) {
  while (length && !m_sendFailed) {
    int used = m_request->addData(data, length);
    if (used < 0) {
      refuse(static_cast<http*>(m_request)->refusal());
      return false;
    }
    data += used;
    length -= static_cast<unsigned int>(used);
    if (m_requestDone) {
      delete m_request;
      m_request = new http(*this);
      m_requestDone = false;
      m_begun = false;
      m_since = clock::now();
      if (length == 0) markWaiting();  // no bytes of a next request in hand
      if (m_closeAfterReply || m_sendFailed) return false;
    } else if (!m_begun) {
      // The rest of the piece went into a request not yet complete.
      m_begun = true;
      m_since = clock::now();
    }
  }
  return !m_sendFailed;
}

// The socket's receive time-out is set anew only when the one set would end
// the wait early or more than a little late: a client that keeps to its
// pace costs no system call beyond the receive. Past the deadline only bytes
// already received are taken, when asked for.
long vqnHTTPServer::connection::receive(clock::time_point deadline, bool late, int flags) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      if (!late) return kTimeUp;
      const ssize_t n = recv(m_descriptor, m_buffer, sizeof m_buffer, MSG_DONTWAIT | flags);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kTimeUp : -1;
    }
    if (left > m_timeout || m_timeout - left > kTimeoutSlack) {
      timeval wait = {static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      if (setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0) m_timeout = left;
    }
    const ssize_t n = recv(m_descriptor, m_buffer, sizeof m_buffer, flags);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

void vqnHTTPServer::connection::markWaiting() {
  {
    std::lock_guard<std::mutex> lock(m_waitLock);
    if (m_waiting || m_evicted) return;
    m_waiting = true;
    m_waitingSince = m_lastReply;
  }
  m_server.connectionWaits();
}

void vqnHTTPServer::connection::markClosing() {
  {
    std::lock_guard<std::mutex> lock(m_waitLock);
    if (m_evicted) return;
    m_closing = true;
    m_waiting = true;
  }
  m_server.connectionWaits();
}

void vqnHTTPServer::connection::resetOnClose() {
  linger reset = {1, 0};
  setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// The bytes are only looked at: until the connection has claimed them
// (under the lock) the listener may still close it, and then they are no
// request of this connection's. The system is asked what the client has
// taken only when the idle limit seems to have passed: a client that keeps
// asking costs no more than the receive.
bool vqnHTTPServer::connection::awaitRequest() {
  markWaiting();
  if (evicted()) return false;
  const std::chrono::milliseconds idle(m_server.m_idleLimitMS.load());
  clock::time_point deadline = m_since + idle;
  int untaken = -1;                    // what the client had not taken at the last look
  clock::time_point taking = m_since;  // since when that was so
  bool stalled = false;
  // Bytes, the client's end, an error or the idle limit passed: the receive
  // that follows sees the same.
  while (receive(deadline, true, MSG_PEEK) == kTimeUp) {
    const clock::time_point now = clock::now();
    const int queued = sUntaken(m_descriptor);
    if (queued < 0) break;
    if (queued == 0) {
      // Idle since the client took the last byte.
      const clock::time_point taken = sLastTaken(m_descriptor);
      if (taken + idle <= now) break;
      m_since = std::max(m_since, taken);
      deadline = m_since + idle;
      continue;
    }
    // A reply is still being taken: the client has the idle limit for
    // each piece of it, as a send waits that long for room.
    if (queued != untaken) {
      untaken = queued;
      taking = now;
    } else if (now - taking >= idle) {
      stalled = true;
      break;
    }
    deadline = now + sTakingStep(idle);
  }
  {
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_waiting = false;
    if (m_evicted) return false;
  }
  if (stalled) resetOnClose();
  return !stalled;
}

// Ends the connection without throwing away what was sent: the end of the
// stream goes out, then what the client still sends is read and dropped
// until it has taken every byte and closed its end, or for the linger once
// it has taken them. Meanwhile the listener may close it first to make room
// once everything was taken. A client that takes nothing for the idle limit
// (a refused one: that has not taken it all within the linger) is reset.
void vqnHTTPServer::connection::closeOrderly(bool clientEnded) {
  shutdown(m_descriptor, SHUT_WR);
  markClosing();
  const std::chrono::milliseconds idle(m_server.m_idleLimitMS.load());
  const std::chrono::milliseconds step = sTakingStep(idle);
  const clock::time_point linger = clock::now() + std::min(std::chrono::milliseconds(kLinger), idle);
  int untaken = -1;
  clock::time_point taking = clock::now();
  while (!m_thread->isDone() && !evicted()) {
    const clock::time_point now = clock::now();
    const int queued = sUntaken(m_descriptor);
    if (queued < 0) return;
    if (queued == 0 && (clientEnded || now >= linger)) return;
    if (queued > 0) {
      if (queued != untaken) {
        untaken = queued;
        taking = now;
      }
      if (m_refused ? now >= linger : now - taking >= idle) {
        resetOnClose();
        return;
      }
    }
    if (clientEnded) {
      // Nothing more to read: only the client's taking is waited for.
      while (m_thread->handleMessage()) {
      }
      m_thread->yield(static_cast<unsigned long>(step.count()));
      continue;
    }
    long n;
    while ((n = receive(queued == 0 ? linger : now + step, false)) > 0) {
    }
    if (n == 0) {
      clientEnded = true;
    } else if (n != kTimeUp) {
      return;
    }
  }
}

int vqnHTTPServer::connection::run() {
  m_request = new http(*this);
  m_since = clock::now();
  while (!m_thread->isDone()) {
    m_thread->handleMessage();
    if (!m_begun && !awaitRequest()) break;
    const unsigned int limit = m_begun ? m_server.m_requestLimitMS.load() : m_server.m_idleLimitMS.load();
    // Bytes that came in time are read even when reading them took longer:
    // a request that arrived complete is answered. What a request may hold
    // is bounded, so that this ends.
    const long n = receive(m_since + std::chrono::milliseconds(limit), true);
    if (n == kTimeUp) {
      // No complete request in time: a begun one is told so, and the end
      // follows its reply.
      if (m_begun) refuse(408);
      if (!m_sendFailed) closeOrderly(false);
      break;
    }
    if (n == 0) {
      // The client sent all it will: ours ends too once it has the replies,
      // so that a client that only half-closed sees the end.
      closeOrderly(true);
      break;
    }
    if (n < 0) break;
    if (!serve(m_buffer, static_cast<unsigned int>(n))) {
      if (!m_sendFailed) closeOrderly(false);
      break;
    }
  }
  // A client that took no byte of a reply for the limit, or broke off.
  if (m_sendFailed) resetOnClose();
  delete m_request;
  m_request = nullptr;
  m_server.connectionEnded(this);  // may delete this connection: nothing after it
  return 0;
}

vqnHTTPServer::vqnHTTPServer(void* libRef, unsigned long address, unsigned short port, unsigned int maxConnections)
    : m_libRef(libRef),
      m_address(static_cast<unsigned int>(address)),
      m_port(port),
      m_maxConnections(maxConnections),
      m_thread(vqnOSFactory::thread("http", false)),
      m_listener(-1),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_body(*this),
      m_stopping(false),
      m_boundPort(0),
      m_failed(false),
      m_idleLimitMS(kIdleLimitMS),
      m_requestLimitMS(kIdleLimitMS),
      m_wantWaiting(false),
      m_evicting(0) {
  // Nothing would ever listen: callers waiting for port() learn it here.
  if (!m_thread->start(&m_body)) m_failed = true;
}

vqnHTTPServer::~vqnHTTPServer() { stop(); }

unsigned short vqnHTTPServer::port() const {
  // The lock orders what a client that learnt the port does after the
  // server's construction.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_boundPort.load();
}

int vqnHTTPServer::run() { return listen(); }

void vqnHTTPServer::stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
    wakeListener();
  }
  delete m_thread;  // the "http" thread ends; messages still queued are dropped
  m_thread = nullptr;
  closeListener();
  // Every connection thread is woken first, so that they end together.
  {
    vqnListIterator<connection> it(m_connections);
    while (connection* c = it.next()) c->wake();
  }
  while (connection* c = m_connections.removeHead()) delete c;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_wake >= 0) close(m_wake);
  m_wake = -1;
}

// Under m_lock.
void vqnHTTPServer::wakeListener() {
  const uint64_t one = 1;
  if (m_wake >= 0 && write(m_wake, &one, sizeof one) < 0) {
    // The counter is full: the thread is woken already.
  }
}

void vqnHTTPServer::closeListener() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_listener >= 0) close(m_listener);
  m_listener = -1;
}

void vqnHTTPServer::connectionEnded(connection* c) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping || !m_thread || m_thread->isDone()) return;  // the destructor deletes it
  m_thread->sendMessage(new vqnConnectionDoneMessage(*this, c), true);
  wakeListener();
}

void vqnHTTPServer::removeConnection(connection* c) {
  if (!m_connections.remove(c)) return;
  if (c->evicted()) --m_evicting;
  delete c;
}

// A connection began to wait for a request: the listener, at the limit with
// a client and no connection to close for it, looks again.
void vqnHTTPServer::connectionWaits() {
  if (!m_wantWaiting.load()) return;
  std::lock_guard<std::mutex> lock(m_lock);
  wakeListener();
}

// On the "http" thread: closes a closing connection, else the one that has
// waited longest for a request with nothing of it received, once its client
// has taken its replies; false when there is none. taking tells when one
// could make room once its client has taken them.
bool vqnHTTPServer::evictIdlest(bool* taking) {
  std::vector<std::pair<connection::clock::time_point, connection*>> waiting;
  vqnListIterator<connection> it(m_connections);
  while (connection* c = it.next()) {
    connection::clock::time_point since;
    if (c->waitingSince(&since, taking)) waiting.emplace_back(since, c);
  }
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // One that begins a request meanwhile is passed over for the next.
  for (const auto& w : waiting) {
    if (w.second->evict(taking)) {
      ++m_evicting;
      return true;
    }
  }
  return false;
}

bool vqnHTTPServer::startConnection(connection& c) { return c.thread()->start(&c); }

void vqnHTTPServer::handleHTTPRequest(const char*, request& r) {
  char text[16];
  snprintf(text, sizeof text, "foo %08X", sDefaultCounter.fetch_add(1));
  r.replyHeader(200, 0, 12, false);
  r.reply(reinterpret_cast<const unsigned char*>(text), 12);
}

int vqnHTTPServer::listen() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) return 0;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      printf("socket creation error\n");
      m_failed = true;
      return aErrIO;
    }
    m_listener = fd;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = sIP4Address(m_address, m_port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    printf("socket bind error\n");
    closeListener();
    m_failed = true;
    return aErrIO;
  }
  if (::listen(fd, 1) != 0) {
    printf("listen error\n");
    closeListener();
    m_failed = true;
    return aErrIO;
  }
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) m_boundPort = ntohs(address.sin_port);
  if (m_thread->isDone()) return 0;

  bool starved = false;       // the last accept found no descriptor or memory, or no thread started
  bool noneWaiting = false;  // at the limit with a client, no connection could make room
  bool taking = false;       // ... but one could once its client has taken its replies
  while (!m_thread->isDone()) {
    while (m_thread->handleMessage()) {
    }
    // A client, or a connection that ended (its message is handled above)
    // or began to wait, or the stop. At the limit a client is looked at only
    // while a waiting connection may make room for it, and not while one
    // that did is ending. Without the event counter the limit is looked at
    // every millisecond. Out of descriptors or memory the client waits as
    // at the limit, or until the back-off has passed. A connection whose
    // client takes its replies says nothing when it has: the listener looks
    // again a little later.
    const bool full = m_connections.count() >= m_maxConnections;
    if (!full) {
      noneWaiting = false;
      m_wantWaiting = false;
    }
    const bool watch = !starved && !(full && (m_evicting > 0 || noneWaiting));
    pollfd waits[2] = {{m_wake, POLLIN, 0}, {watch ? fd : -1, POLLIN, 0}};
    const int wait = full && m_wake < 0              ? 1
                     : starved                       ? kAcceptBackOffMS
                     : full && noneWaiting && taking ? kTakingCheckMS
                                                     : -1;
    const int ready = poll(waits, 2, wait);
    if (ready < 0) continue;
    if (ready == 0) noneWaiting = false;
    if (waits[0].revents & POLLIN) {
      noneWaiting = false;
      uint64_t count = 0;
      if (read(m_wake, &count, sizeof count) < 0) {
        // drained by an earlier pass
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stopping) break;
    }
    if (starved) {
      starved = false;  // a connection ended, or the back-off passed: try again
      continue;
    }
    if (!(waits[1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    if (full) {
      // Told first, so that a connection that begins to wait after the
      // look below wakes the listener.
      m_wantWaiting = true;
      taking = false;
      if (evictIdlest(&taking)) {
        m_wantWaiting = false;  // the client is accepted once that one ended
      } else {
        noneWaiting = true;
      }
      continue;
    }
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Other failed accepts are ignored; a stop ends the loop.
      starved = sOutOfResources(errno);
      continue;
    }
    // A handler may send its reply in several pieces: without this a later
    // piece waits for the client's delayed acknowledgement of the first.
    int noDelay = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    { std::lock_guard<std::mutex> lock(m_lock); }  // see port()
    connection* c = new connection(*this, client);
    if (!startConnection(*c)) {
      // Nothing would serve or end it: it is closed, and the listener waits
      // a little before the next client, as when out of descriptors.
      delete c;
      starved = true;
      continue;
    }
    m_connections.toBack(c);
  }
  return 0;
}
