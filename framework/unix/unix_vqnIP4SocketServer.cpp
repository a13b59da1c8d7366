// The TCP listener and its connections. Its "socket" thread blocks in
// accept; stopping wakes it with shutdown(), since closing a descriptor does
// not end an accept that waits on it.

#include "aKorvane2/vqnIP4SocketServer.h"

#include <stdio.h>
#include <unistd.h>

#include "../aIOInternal.h"
#include "unix_aNet.h"

namespace {

// How long the constructor waits for the thread to listen or fail.
const int kStartPolls = 10000;  // of 1 ms each

bool sTransientAcceptError(int error) {
  // Linux hands network errors pending on a new connection to accept: they
  // end that connection, not the listener.
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool sLingerReset(int descriptor) {
  linger reset = {1, 0};
  return setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

}  // namespace

vqnIP4SocketServer::connection::connection(vqnIP4SocketServer& server, int descriptor, unsigned int remoteAddress)
    : m_server(server), m_descriptor(descriptor), m_remoteAddress(remoteAddress) {}

vqnIP4SocketServer::connection::~connection() {
  if (m_descriptor >= 0) close(m_descriptor);
  m_server.m_connections.remove(this);
}

unsigned long vqnIP4SocketServer::connection::blockingReceive(void* buffer, unsigned long size) {
  ssize_t n = sRetryEINTR([&] { return recv(m_descriptor, buffer, size, 0); });
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

aErr vqnIP4SocketServer::connection::sendData(const void* data, unsigned long length) {
  ssize_t n = sSendNoSignal(m_descriptor, data, length);
  return n >= 0 && static_cast<unsigned long>(n) == length ? aErrNone : aErrIO;
}

vqnIP4SocketServer::vqnIP4SocketServer(unsigned int address, unsigned short port, unsigned int maxConnections)
    : m_status(0),
      m_address(address),
      m_port(port),
      m_maxConnections(maxConnections),
      m_thread(vqnOSFactory::thread("socket", false)),
      m_listener(-1) {
  m_thread->start(this);
  // A thread that never ran cannot report: give up after a while.
  for (int polls = 0; !(m_status.load() & (kListening | kFailed)); ++polls) {
    if (polls >= kStartPolls) {
      fprintf(stderr, "socket thread did not start\n");
      m_status |= kFailed;
      break;
    }
    usleep(1000);
  }
}

vqnIP4SocketServer::~vqnIP4SocketServer() {
  stop();
  while (connection* c = m_connections.removeHead()) delete c;
}

void vqnIP4SocketServer::stop() {
  {
    std::lock_guard<std::mutex> lock(m_listenerLock);
    if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
  }
  delete m_thread;  // asks the body to finish and joins it
  m_thread = nullptr;
  closeListener();
}

void vqnIP4SocketServer::closeListener() {
  std::lock_guard<std::mutex> lock(m_listenerLock);
  if (m_listener < 0) return;
  if (close(m_listener) != 0) fprintf(stderr, "socket couldn't close %d\n", errno);
  m_listener = -1;
}

void vqnIP4SocketServer::fail() { m_status |= kFailed; }

bool vqnIP4SocketServer::acceptConnection(connection*) { return true; }

int vqnIP4SocketServer::run() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "socket creation error\n");
    fail();
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listener = fd;
  }
  if (!sLingerReset(fd)) {
    fprintf(stderr, "setsockopt SO_LINGER for client failed\n");
    closeListener();
    fail();
    return 0;
  }
  sockaddr_in address = sIP4Address(m_address, m_port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fprintf(stderr, "socket bind error %d\n", errno);
    closeListener();
    fail();
    return 0;
  }
  if (listen(fd, 1) != 0) {
    fprintf(stderr, "listen error\n");
    closeListener();
    fail();
    return 0;
  }
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) m_port = ntohs(address.sin_port);
  m_status |= kListening;

  while (!m_thread->isDone()) {
    if (m_thread->handleMessage()) continue;
    sockaddr_in peer;
    socklen_t peerSize = sizeof peer;
    int client = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    if (client < 0) {
      if (sTransientAcceptError(errno)) continue;
      break;
    }
    // Messages sent meanwhile come first: the sender's changes are then
    // visible to acceptConnection.
    while (m_thread->handleMessage()) {
    }
    if (!sLingerReset(client)) {
      fprintf(stderr, "setsockopt SO_LINGER for client failed\n");
      close(client);
      fail();
      break;
    }
    if (m_connections.count() >= m_maxConnections) {
      close(client);
      continue;
    }
    connection* accepted = new connection(*this, client, ntohl(peer.sin_addr.s_addr));
    if (acceptConnection(accepted)) {
      m_connections.toBack(accepted);
    } else {
      fprintf(stderr, "didn't accept\n");
      delete accepted;
    }
  }
  closeListener();
  return 0;
}
