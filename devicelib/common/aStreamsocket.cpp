#include "aStreamsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <new>

#include "aTime.h"
#include "aWake.h"

#define aSOCKET_CHECK 0xDEAD
#define aSOCKET_CONNECTED 0x01u

// How long a connection attempt may take before the device counts as absent.
static const int kConnectTimeoutMs = 2000;
static const int kWriteAttempts = 10;
static const uint64_t kWriteRetryPauseMs = 60;
// Room for what one read takes from the socket; the framing then takes the
// bytes one by one from here without a system call each.
static const size_t kReceiveBufferSize = 2048;

namespace {
struct SocketStream {
  uint16_t check = aSOCKET_CHECK;
  uint16_t port = 0;
  sockaddr_in address{};
  std::atomic<int> socket{-1};
  std::atomic<uint32_t> flags{0};
  // The receive thread reads while the transmit thread writes; either may
  // reconnect. Socket calls share this lock and a reconnection holds it
  // alone, so that reading and writing do not wait for each other but
  // neither side ever uses a descriptor the other has just replaced.
  std::shared_mutex connection;
  uint64_t generation = 0;  // connections made so far, under the lock
  // Connections that succeeded: what the stream's user may read without the
  // lock, to see that the peer dropped the connection and it was remade.
  std::atomic<uint32_t> connections{0};
  // One reader and one writer at a time (before the connection lock).
  std::mutex reading;
  std::mutex writing;
  // Bytes read from the socket and not yet taken: used by the reader under
  // both locks, dropped with a connection that is replaced.
  uint8_t received[kReceiveBufferSize];
  size_t receivedFirst = 0;
  size_t receivedEnd = 0;
  // Ends a reader's wait early: when the stream is woken, and when the
  // writer has replaced the connection the reader may be waiting on.
  int wake = -1;
};
}  // namespace

#define sREPORT(text, err) \
  printf("Error in File; %s on line; %d, %s: %d\n", "common/aStreamsocket", __LINE__, (text), (err))

static bool sValid(const SocketStream* s) { return s && s->check == aSOCKET_CHECK; }

static bool sConnected(const SocketStream* s) { return (s->flags.load() & aSOCKET_CONNECTED) != 0; }

static void sSocketStreamClose(SocketStream* s) {
  s->flags.fetch_and(~aSOCKET_CONNECTED);
  s->receivedFirst = s->receivedEnd = 0;
  aWake_Signal(s->wake);
  const int fd = s->socket.exchange(-1);
  if (fd >= 0 && close(fd) != 0) sREPORT("close failed", errno);
  aTime_MSSleep(10);
}

// Connects with a bounded wait so that an unreachable device cannot hold up
// its caller for the system's long connect timeout.
static int sConnectWithTimeout(int fd, const sockaddr_in* address) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Called with the connection lock held alone.
static aErr sSocketStreamReset(SocketStream* s) {
  if (!sValid(s)) return aErrInitialization;
  if (s->socket.load() >= 0) sSocketStreamClose(s);
  ++s->generation;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    sREPORT("creating socket", errno);
    return aErrIO;
  }
  const int error = sConnectWithTimeout(fd, &s->address);
  if (error != 0) {
    close(fd);
    switch (error) {
      case EAGAIN:
      case ECONNRESET:
      case ETIMEDOUT:
      case ECONNREFUSED:
      case ENETUNREACH:
      case EHOSTUNREACH:
        return aErrConnection;
      default:
        sREPORT("Unhandled socket connect error", error);
        return aErrIO;
    }
  }

  s->socket.store(fd);
  s->flags.fetch_or(aSOCKET_CONNECTED);
  s->connections.fetch_add(1);

  const int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    char text[100];
    snprintf(text, sizeof text, "setsockopt TCP_NODELAY failed: socket = %d, level = %d errno = %d",
             fd, IPPROTO_TCP, errno);
    sREPORT(text, errno);
    return aErrIO;
  }
  const timeval noTimeout{0, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &noTimeout, sizeof noTimeout) != 0) {
    sREPORT("setsockopt SO_RCVTIMEO failed", errno);
    return aErrIO;
  }
  const linger resetOnClose{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose) != 0) {
    sREPORT("setsockopt SO_LINGER failed", errno);
    return aErrIO;
  }
  // SIGPIPE is suppressed per send (MSG_NOSIGNAL); the socket is already non-blocking.
  return aErrNone;
}

static bool sIsReset(int error) {
  return error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT;
}

// Takes the next byte of what the last read left.
static bool sTakeReceived(SocketStream* s, uint8_t* byte) {
  if (s->receivedFirst == s->receivedEnd) return false;
  *byte = s->received[s->receivedFirst++];
  return true;
}

// Reads what the socket holds into the empty buffer: its byte count, 0 when
// the peer has closed its side, -1 with errno otherwise.
static ssize_t sFill(SocketStream* s) {
  const ssize_t got = recv(s->socket.load(), s->received, sizeof s->received, MSG_DONTWAIT);
  s->receivedFirst = 0;
  s->receivedEnd = got > 0 ? static_cast<size_t>(got) : 0;
  return got;
}

static bool sWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Replaces a connection that failed under `generation`, unless the other
// side has replaced it already. Called with the connection lock held alone.
static aErr sReconnect(SocketStream* s, uint64_t generation) {
  if (s->generation != generation) return sConnected(s) ? aErrNone : aErrConnection;
  s->flags.fetch_and(~aSOCKET_CONNECTED);
  return sSocketStreamReset(s);
}

static aErr sSocketStreamGet(uint8_t* byte, void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s) || !byte) return aErrParam;
  std::lock_guard<std::mutex> reading(s->reading);
  uint64_t generation;
  {
    std::shared_lock<std::shared_mutex> shared(s->connection);
    if (!sConnected(s)) return aErrConnection;
    if (sTakeReceived(s, byte)) return aErrNone;
    const ssize_t got = sFill(s);
    if (sTakeReceived(s, byte)) return aErrNone;
    if (got < 0 && sWouldBlock(errno)) return aErrNotReady;
    if (got < 0 && !sIsReset(errno)) {
      sREPORT("Unhandled socket err on recv", errno);
      return aErrConnection;
    }
    generation = s->generation;
  }
  // A peer that closed its side is treated like a reset: reconnect, or report
  // the failure, but never wait on a dead connection.
  std::unique_lock<std::shared_mutex> alone(s->connection);
  const aErr err = sReconnect(s, generation);
  if (err != aErrNone) return err;
  const ssize_t got = sFill(s);
  if (got == 0 || (got < 0 && (sWouldBlock(errno) || sIsReset(errno)))) return aErrNotReady;
  if (got < 0) {
    sREPORT("recv failed after reset", errno);
    return aErrIO;
  }
  sTakeReceived(s, byte);
  return aErrNone;
}

static aErr sSocketStreamWrite(const uint8_t* data, size_t length, void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s) || (!data && length > 0)) return aErrParam;

  std::lock_guard<std::mutex> writing(s->writing);
  {
    // A reconnection under way holds the connection lock alone: the data
    // waits for it to end instead of being dropped.
    std::shared_lock<std::shared_mutex> shared(s->connection);
    if (!sConnected(s)) return aErrConnection;
  }
  size_t sent = 0;
  int attempts = 0;
  while (sent < length) {
    bool failed = false;
    uint64_t generation;
    {
      std::shared_lock<std::shared_mutex> shared(s->connection);
      if (!sConnected(s)) return aErrWrite;
      const ssize_t n = send(s->socket.load(), data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      generation = s->generation;
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        if (sent == length) return aErrNone;
        attempts = 1;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ++attempts;
      } else if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
        failed = true;
      } else {
        sREPORT("Unhandled error occured on socket send", errno);
        ++attempts;
      }
    }
    if (failed) {
      std::unique_lock<std::shared_mutex> alone(s->connection);
      if (sReconnect(s, generation) != aErrNone) return aErrWrite;
      ++attempts;
    }
    if (attempts >= kWriteAttempts) return aErrWrite;
    aTime_MSSleep(kWriteRetryPauseMs);
  }
  return aErrNone;
}

static aErr sSocketStreamWait(uint32_t timeoutMs, void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s)) return aErrParam;
  {
    std::lock_guard<std::mutex> reading(s->reading);
    std::shared_lock<std::shared_mutex> shared(s->connection);
    if (s->receivedFirst != s->receivedEnd) return aErrNone;
  }
  // A peer that closed its side reads as ready too, so the reader notices.
  return aWake_Poll(s->socket.load(), s->wake, timeoutMs);
}

static aErr sSocketStreamWake(void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s)) return aErrParam;
  aWake_Signal(s->wake);
  return aErrNone;
}

static aErr sSocketStreamConnections(uint32_t* count, void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s)) return aErrParam;
  *count = s->connections.load();
  return aErrNone;
}

static aErr sSocketStreamPut(const uint8_t* byte, void* ref) { return sSocketStreamWrite(byte, 1, ref); }

static aErr sSocketStreamDelete(void* ref) {
  SocketStream* s = static_cast<SocketStream*>(ref);
  if (!sValid(s)) return aErrIO;
  const int fd = s->socket.exchange(-1);
  if (fd >= 0 && close(fd) != 0) sREPORT("close failed", errno);
  aWake_Close(&s->wake);
  s->flags.store(0);
  s->check = 0;
  delete s;
  return aErrNone;
}

aErr aStream_CreateSocket(uint32_t address, uint32_t port, aStreamRef* stream) {
  if (!stream) return aErrResource;
  *stream = nullptr;
  SocketStream* s = new (std::nothrow) SocketStream;
  if (!s) return aErrResource;
  s->port = static_cast<uint16_t>(port);
  s->address.sin_family = AF_INET;
  s->address.sin_port = htons(s->port);
  s->address.sin_addr.s_addr = address;
  s->wake = aWake_Create();
  aErr err;
  {
    std::unique_lock<std::shared_mutex> alone(s->connection);
    err = sSocketStreamReset(s);
  }
  if (err != aErrNone) {
    sSocketStreamDelete(s);
    return aErrResource;
  }
  *stream = aStream_Create(sSocketStreamGet, sSocketStreamPut, sSocketStreamWrite, sSocketStreamDelete, s);
  if (!*stream) {
    sSocketStreamDelete(s);
    return aErrResource;
  }
  aStream_SetWaitProc(*stream, sSocketStreamWait);
  aStream_SetConnectionsProc(*stream, sSocketStreamConnections);
  // Without a wake descriptor the reader has to wait in short slices.
  if (s->wake >= 0) aStream_SetWakeProc(*stream, sSocketStreamWake);
  return aErrNone;
}
