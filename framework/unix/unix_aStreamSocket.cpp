// TCP socket streams: a client of one address and port, or a server that
// listens there for exactly one client at a time. Sockets never block a
// read; a client whose peer went reconnects on the next read.

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../aStreamInternal.h"
#include "aKorvane2/aStreamDevice.h"
#include "unix_aNet.h"

namespace {

// Runs a TCP connection as a byte stream in one of two roles, client or server, told apart by
// kServer, which stays set for the life of the state. One descriptor serves in turn as listening
// socket and as connection, and kListening and kConnected say which it is. Reads and writes first
// go through sSocketStreamPrepare, which swaps the listening socket for a client that has arrived.
// When a read finds the peer gone, the socket is rebuilt by the same reset that creation uses.
enum : uint32_t { kConnected = 0x1, kServer = 0x2, kListening = 0x4 };

struct SocketStream {
  aIOLibRef lib;
  uint32_t port;
  sockaddr_in address;
  int descriptor;  // -1 when none
  uint32_t flags;
  uint32_t check;
};

// This bounds the whole connection attempt, so creating a client, or a read that has to reconnect,
// can hold its caller for about 2 seconds.
const int kConnectLimitMS = 2000;
const unsigned long kPartialPauseMS = 120;
const unsigned long kRetryPauseMS = 60;
const int kRetryLimit = 8;
const unsigned long kClosePauseMS = 10;

SocketStream* sSocket(void* reference) {
  SocketStream* state = static_cast<SocketStream*>(reference);
  return state && state->check == aCHECK_TCPSOCKET ? state : nullptr;
}

bool sPeerGone(int error) { return error == ECONNRESET || error == EPIPE; }

}  // namespace

// May be called on a closed state, where it does nothing. Only the two connection flags are
// cleared; kServer, port and address survive, so that sSocketStreamReset can build the same kind
// of socket again.
void sSocketStreamClose(SocketStream* state) {
  if (state->descriptor < 0) return;
  close(state->descriptor);
  state->descriptor = -1;
  state->flags &= ~(kConnected | kListening);
  osMSSleep(kClosePauseMS);
}

aErr sSocketStreamSetOptions(SocketStream* state) {
  const int fd = state->descriptor;
  if (state->flags & kConnected) {
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return aErrIO;
    timeval none = {0, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none) != 0) return aErrIO;
  }
  // Lingering for 0 seconds makes close reset the connection: unsent bytes are dropped, and no
  // TIME_WAIT remains that could make a later bind to the same port fail.
  linger reset = {1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) return aErrIO;
  // On Linux an accepted socket does not inherit this mode from the listening one, so it is set
  // for each new descriptor. On a listening socket it makes accept4 return EAGAIN when nobody is
  // waiting.
  int nonBlocking = 1;
  if (ioctl(fd, FIONBIO, &nonBlocking) != 0) return aErrIO;
  return aErrNone;
}

namespace {

// Connects within the limit, so that a peer that never answers cannot hold
// the caller's thread for minutes.
aErr sConnect(SocketStream* state) {
  const int fd = state->descriptor;
  int nonBlocking = 1;
  if (ioctl(fd, FIONBIO, &nonBlocking) != 0) return aErrIO;
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&state->address), sizeof state->address);
  // After EINTR the connection attempt goes on in the kernel, and a second connect would fail with
  // EALREADY. Both cases therefore wait for the socket to become writable.
  if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    const uint64_t deadline = sMonotonicUS() + kConnectLimitMS * 1000ULL;
    pollfd wait = {fd, POLLOUT, 0};
    int ready = 0;
    for (;;) {
      const uint64_t now = sMonotonicUS();
      if (now >= deadline) break;
      // Rounded up to whole milliseconds: 1500 us left gives 2 ms, and 1 us gives 1 ms, where
      // rounding down would give 0 and spin until the deadline. After a signal the loop computes
      // the remaining time anew.
      ready = poll(&wait, 1, static_cast<int>((deadline - now + 999) / 1000));
      if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) return aErrConnection;
    // Writable only means that the attempt has ended; SO_ERROR tells how. Its value goes into
    // errno so that the switch below serves immediate and delayed failures alike.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return aErrIO;
    errno = error;
    result = error == 0 ? 0 : -1;
  }
  if (result == 0) return aErrNone;
  switch (errno) {
    case ECONNREFUSED:
    case EAGAIN:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return aErrConnection;
    default:
      return aErrIO;
  }
}

}  // namespace

// Replaces whatever socket there is with a fresh one: connected for a client, bound and listening
// for a server. On failure the descriptor is -1 again and neither connection flag is set, so
// callers have no socket to clean up.
aErr sSocketStreamReset(SocketStream* state) {
  sSocketStreamClose(state);
  state->descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->descriptor < 0) return aErrIO;
  state->address.sin_port = htons(static_cast<uint16_t>(state->port));
  aErr err = aErrNone;
  if (!(state->flags & kServer)) {
    err = sConnect(state);
    if (err == aErrNone) {
      state->flags |= kConnected;
      err = sSocketStreamSetOptions(state);
    }
  } else if (bind(state->descriptor, reinterpret_cast<const sockaddr*>(&state->address), sizeof state->address) !=
                 0 ||
             listen(state->descriptor, 1) != 0) {
    err = aErrIO;
  } else {
    state->flags |= kListening;
    err = sSocketStreamSetOptions(state);
  }
  if (err != aErrNone) sSocketStreamClose(state);
  return err;
}

// While listening, takes the one client if it has come; the listening
// socket is closed then, so that nobody else is accepted.
aErr sSocketStreamPrepare(SocketStream* state) {
  if (!(state->flags & kListening)) return aErrNone;
  int client = sRetryEINTR([&] { return accept4(state->descriptor, nullptr, nullptr, SOCK_CLOEXEC); });
  // No waiting client, or one that gave up before it was accepted, is no error: the listening
  // socket stays and the next call tries again.
  if (client < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ? aErrNotReady : aErrIO;
  // The accepted descriptor is held in client meanwhile, because closing sets the state's
  // descriptor to -1 and clears its flags.
  sSocketStreamClose(state);
  state->descriptor = client;
  state->flags = (state->flags & ~kListening) | kConnected;
  aErr err = sSocketStreamSetOptions(state);
  if (err != aErrNone) sSocketStreamClose(state);
  return err;
}

namespace {

// After the peer closed or reset: a client connects again, a server listens
// again and takes a waiting client.
aErr sRenew(SocketStream* state) {
  state->flags &= ~kConnected;
  aErr err = sSocketStreamReset(state);
  // A client reports any failure to reconnect as aErrConnection, whatever the cause; a server
  // passes on the error of its own socket.
  if (err != aErrNone) return (state->flags & kServer) ? err : aErrConnection;
  return sSocketStreamPrepare(state);
}

// One byte seen without taking it: 1, 0 at the peer's end, or -1 (errno).
ssize_t sPeek(SocketStream* state, unsigned char* byte) {
  if (state->descriptor < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return sRetryEINTR([&] { return recv(state->descriptor, byte, 1, MSG_PEEK); });
}

}  // namespace

aErr sSocketStreamGet(unsigned char* byte, void* reference) {
  SocketStream* state = sSocket(reference);
  if (!state) return aErrParam;
  aErr err = sSocketStreamPrepare(state);
  if (err != aErrNone) return err;
  if (!(state->flags & (kConnected | kServer))) return aErrConnection;

  // Looking before taking lets a closed or reset connection be renewed within this same call.
  // While the peer is merely silent, the peek fails with EAGAIN and the caller gets aErrNotReady.
  ssize_t n = sPeek(state, byte);
  if ((n < 0 && errno == ECONNRESET) || n == 0) {
    // The peer reset or closed: renew the connection, then look again.
    err = sRenew(state);
    if (err != aErrNone) return err;
    if (!(state->flags & kConnected)) return aErrNotReady;  // a server waiting for its next client
    n = sPeek(state, byte);
    // The new peer has closed already. Returning here limits each call to one renewal; the next
    // read tries again.
    if (n == 0) return aErrNotReady;
  }
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? aErrNotReady : aErrIO;

  n = sRetryEINTR([&] { return recv(state->descriptor, byte, 1, 0); });
  if (n == 1) return aErrNone;
  if (!(state->flags & kConnected)) return aErrNotReady;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return aErrEOF;
  return aErrIO;
}

aErr sSocketStreamWrite(const unsigned char* data, size_t length, void* reference) {
  SocketStream* state = sSocket(reference);
  if (!state) return aErrParam;
  aErr err = sSocketStreamPrepare(state);
  // A server without a client drops the data and reports success, so that writers do not fail
  // merely because nobody has connected.
  if (err == aErrNotReady && (state->flags & kListening)) return aErrNone;  // nobody to send to yet
  if (err != aErrNone) return err;
  if (!(state->flags & kConnected)) return aErrConnection;

  bool partial = false;
  int failures = 0;
  while (length > 0) {
    ssize_t n = sSendNoSignal(state->descriptor, data, length);
    if (n > 0) {
      // If 600 of 1000 bytes are taken, data moves on by 600 and 400 remain. The pause then gives
      // the peer time to drain its buffer, and the count of failures starts afresh.
      data += n;
      length -= static_cast<size_t>(n);
      if (length == 0) break;
      partial = true;
      failures = 0;
      osMSSleep(kPartialPauseMS);
      continue;
    }
    const int error = errno;
    if (sPeerGone(error)) {
      // A server listens again for its next client; a client stays closed.
      if (state->flags & kServer)
        sSocketStreamReset(state);
      else
        sSocketStreamClose(state);
      return aErrConnection;
    }
    // While nothing has been sent, a full buffer is handed back as aErrBusy and the caller can
    // repeat the whole block. Once a part is out, a repeat would send it twice, so the loop itself
    // must finish the rest.
    if (!partial) return error == EAGAIN || error == EWOULDBLOCK ? aErrBusy : aErrIO;
    // Eight failures in a row are each followed by a 60 ms pause, 480 ms in all; the ninth gives
    // up.
    if (++failures > kRetryLimit) return aErrWrite;  // bytes were left unsent
    osMSSleep(kRetryPauseMS);
  }
  return aErrNone;
}

aErr sSocketStreamPut(const unsigned char* byte, void* reference) { return sSocketStreamWrite(byte, 1, reference); }

aErr sSocketStreamDelete(void* reference) {
  SocketStream* state = sSocket(reference);
  if (!state) return aErrParam;
  sSocketStreamClose(state);
  state->check = 0;
  free(state);
  return aErrNone;
}

extern "C" int aStream_CreateSocket(aIOLibRef ref, uint32_t address, uint32_t port, uint32_t server,
                                    aStreamRef* pStream, aErr* pErr) {
  if (!sLibValid(ref) || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  SocketStream* state = static_cast<SocketStream*>(calloc(1, sizeof(SocketStream)));
  if (!state) return sResult(aErrMemory, pErr);
  state->lib = ref;
  state->port = port;
  state->address = sIP4Address(address, static_cast<uint16_t>(port));
  state->descriptor = -1;
  state->flags = server ? static_cast<uint32_t>(kServer) : 0u;
  state->check = aCHECK_TCPSOCKET;

  aErr err = sSocketStreamReset(state);
  // A failed reset has closed its socket already, so only the memory is left to free.
  if (err != aErrNone) {
    state->check = 0;
    free(state);
    return sResult(err, pErr);
  }
  if (aStream_Create(ref, sSocketStreamGet, sSocketStreamPut, sSocketStreamWrite, sSocketStreamDelete, state,
                     pStream, &err)) {
    sSocketStreamDelete(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}
