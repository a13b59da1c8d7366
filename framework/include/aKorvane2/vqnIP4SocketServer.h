#ifndef AKORVANE2_VQNIP4SOCKETSERVER_H
#define AKORVANE2_VQNIP4SOCKETSERVER_H
// A TCP listener on its own thread "socket": it accepts connections up to a
// limit and hands each to acceptConnection, which a subclass overrides to
// serve it.

#include <atomic>
#include <mutex>

#include "aErr.h"
#include "vqnList.h"
#include "vqnThread.h"

class aKV_EXPORT vqnIP4SocketServer : public vqnRunable {
 public:
  // One accepted client. Deleting it closes its descriptor and takes it out
  // of its server's list.
  class aKV_EXPORT connection {
   public:
    connection(vqnIP4SocketServer& server, int descriptor, unsigned int remoteAddress);
    virtual ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // One blocking receive: the bytes received, 0 when the peer closed or on
    // an error.
    unsigned long blockingReceive(void* buffer, unsigned long size);
    // One send: aErrNone when every byte went out, else aErrIO.
    aErr sendData(const void* data, unsigned long length);

    vqnIP4SocketServer& server() const { return m_server; }
    int descriptor() const { return m_descriptor; }
    unsigned int remoteAddress() const { return m_remoteAddress; }  // host order

   protected:
    vqnIP4SocketServer& m_server;
    int m_descriptor;
    unsigned int m_remoteAddress;
  };

  enum : uint32_t { kListening = 0x1, kFailed = 0x2 };

  // Starts the thread and returns once it listens on address:port (host
  // order; port 0 takes a free one) or has failed.
  vqnIP4SocketServer(unsigned int address, unsigned short port, unsigned int maxConnections);
  // Stops the thread and deletes the remaining connections.
  ~vqnIP4SocketServer() override;
  vqnIP4SocketServer(const vqnIP4SocketServer&) = delete;
  vqnIP4SocketServer& operator=(const vqnIP4SocketServer&) = delete;

  int run() override;
  // Called on the "socket" thread for each connection within the limit: true
  // keeps it in the list, false deletes it. The base keeps every one.
  virtual bool acceptConnection(connection* accepted);

  // Ends accepting: wakes the thread blocked in accept and waits for it. The
  // destructor does it; a subclass does it first in its own destructor, so
  // that acceptConnection never runs on a half-destroyed server.
  void stop();

  // The "socket" thread, for messages to it: they are handled between two
  // connections. Null once stopped.
  vqnThread* thread() const { return m_thread; }
  uint32_t status() const { return m_status.load(); }
  unsigned short port() const { return m_port; }  // the port bound once listening

 protected:
  // Connections are appended by the "socket" thread and removed by their
  // destructors: a subclass that deletes them on another thread keeps the
  // two apart.
  vqnList<connection>& connections() { return m_connections; }

 private:
  void fail();
  void closeListener();

  std::atomic<uint32_t> m_status;
  unsigned int m_address;
  unsigned short m_port;
  vqnList<connection> m_connections;
  unsigned int m_maxConnections;
  vqnThread* m_thread;
  int m_listener;             // -1 when none
  std::mutex m_listenerLock;  // the descriptor against its wake-up and close
};

#endif
