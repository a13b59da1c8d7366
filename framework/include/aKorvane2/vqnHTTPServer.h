#ifndef AKORVANE2_VQNHTTPSERVER_H
#define AKORVANE2_VQNHTTPSERVER_H
// A small embedded HTTP/1.1 server: a listening thread "http" accepts up to a
// limit of connections, each served by its own thread "connection" that
// parses the requests and hands each to handleHTTPRequest, which a subclass
// overrides to answer it. A connection that completes no request within its
// limits is closed, and at the limit a new client takes the place of a
// connection that is closing or of the one that has waited longest for a
// request, so that idle clients cannot hold every connection. A connection
// whose client has not yet taken every byte of its replies is neither idle
// nor closed to make room, and every close keeps what was sent.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "aHTTPRequest.h"
#include "vqnList.h"
#include "vqnThread.h"

class aKV_EXPORT vqnHTTPServer : public vqnRunable {
 public:
  class connection;

  // One request being read or answered, on its connection's thread.
  class aKV_EXPORT request {
   public:
    explicit request(connection& c) : m_connection(c) {}
    virtual ~request();
    request(const request&) = delete;
    request& operator=(const request&) = delete;

    // Parses received bytes: the number taken (it stops after the end of a
    // request), or -1 when the request was refused.
    virtual int addData(const unsigned char* data, unsigned int length) = 0;
    // The value of a query or form parameter (exact name), or null.
    virtual const char* param(const char* name) = 0;
    // The parameter read as a number; 0 when it is missing or not a number.
    virtual int intParam(const char* name) = 0;
    virtual float floatParam(const char* name) = 0;
    // The kind of the path's file extension (0 when unknown).
    virtual aMimeType mimeType() = 0;

    // Sends bytes on the connection; only on the connection's own thread.
    // The number of bytes sent, or -1. In a reply to HEAD the bytes after
    // the blank line that ends the reply's header are taken as sent and not
    // sent, however the handler writes them.
    virtual int reply(const unsigned char* data, unsigned int length);
    // Sends the reply header: it waits for the next reply() (or the end of
    // the handler) so that header and body leave in one send. A kept-alive
    // reply without a length is sent with "Connection: close" (the client
    // frames it by the close).
    virtual int replyHeader(unsigned int status, aMimeType kind, unsigned int contentLength, bool close);
    // Sends a complete 302 reply; a location with a line break is refused.
    virtual int redirect(const unsigned char* location);

    connection& owner() const { return m_connection; }

   protected:
    connection& m_connection;
  };

  // One accepted client and its thread.
  class aKV_EXPORT connection : public vqnRunable {
   public:
    using clock = std::chrono::steady_clock;
    connection(vqnHTTPServer& server, int descriptor);
    // Wakes the thread, waits for it, closes the socket.
    ~connection() override;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    int run() override;
    // A complete request: the server's handler answers it.
    void handleRequest(const char* uri, request& r);
    // The reply just sent asks the connection to close after this request.
    void closeAfterReply() { m_closeAfterReply = true; }
    bool closesAfterReply() const { return m_closeAfterReply; }
    // Wakes a thread blocked in a receive.
    void wake();
    // On the "http" thread: whether the connection waits for a request with
    // nothing of it received, or is closing, and its client has taken every
    // byte of the replies (else taking is set); and since when it is idle:
    // since the client took the last byte (a closing one comes first).
    bool waitingSince(clock::time_point* since, bool* taking);
    // On the "http" thread: closes the connection when it still waits for a
    // request with nothing of it received, or is closing, and its client has
    // taken every byte of the replies; whether it did. taking tells when the
    // client had not taken them yet.
    bool evict(bool* taking = nullptr);
    bool evicted();
    // Keeps a reply header to go out with the next bytes sent.
    void holdHeader(const char* text, unsigned int length) { m_heldHeader.assign(text, length); }
    // Sends the held header and then the bytes (either may be empty) with
    // one system call where the socket takes them: the bytes sent of data,
    // or -1.
    int send(const unsigned char* data, unsigned int length);

    vqnHTTPServer& server() const { return m_server; }
    vqnThread* thread() const { return m_thread; }
    int descriptor() const { return m_descriptor; }

   private:
    bool serve(const unsigned char* data, unsigned int length);
    void refuse(unsigned int status);
    // Ends the connection without throwing away what was sent: see the
    // definition. clientEnded: the client's end was received.
    void closeOrderly(bool clientEnded);
    // The close that follows resets the connection: for a client that broke
    // off, stopped reading or broke the protocol.
    void resetOnClose();
    // Receives into the buffer, waiting until the deadline at most: the
    // number of bytes, 0 at the client's end, -1 after an error, kTimeUp
    // when the time came first. With late, bytes already received are still
    // taken after the deadline.
    static const long kTimeUp = -2;
    long receive(clock::time_point deadline, bool late, int flags = 0);
    // Waits for the first byte of a request without taking it, as a
    // connection that the listener may close to make room, for the idle
    // limit after the client took the last byte of the replies (m_since
    // follows it): false when the connection was closed to make room, or its
    // client stopped taking a reply.
    bool awaitRequest();
    // Nothing of a request is in hand: the listener may close the connection.
    void markWaiting();
    // The connection closes: the listener may close it first to make room.
    void markClosing();

    vqnHTTPServer& m_server;
    vqnThread* m_thread;
    int m_descriptor;
    unsigned char m_buffer[128];
    request* m_request;
    bool m_requestDone;
    bool m_closeAfterReply;
    std::string m_heldHeader;  // a reply header not yet sent
    bool m_begun;              // bytes of a request not yet complete were read
    clock::time_point m_since;  // since when the connection is idle, or its request begun
    std::chrono::microseconds m_timeout;  // the socket's receive time-out, 0 = none
    unsigned int m_sendLimitMS;           // the socket's send time-out, 0 = none
    bool m_sendFailed;                    // a reply could not be sent: the connection ends
    bool m_refused;                       // a request was refused: the connection ends
    bool m_headOnly;                      // the request is HEAD: no body is sent
    unsigned char m_headState;            // how much of the reply's header went out (see httpHeadBytes)
    std::mutex m_waitLock;                // the four below, shared with the "http" thread
    bool m_waiting;                       // waiting for a request, nothing of it received, or closing
    bool m_closing;                       // the connection ends: only the replies' delivery is awaited
    bool m_evicted;                       // closed to make room for a new client
    clock::time_point m_waitingSince;
    clock::time_point m_lastReply;  // when the last reply began to go out, or the accept
  };

  // Starts the "http" thread and returns at once; address and port in host
  // order (port 0 takes a free one, see port()).
  vqnHTTPServer(void* libRef, unsigned long address, unsigned short port, unsigned int maxConnections);
  // Stops as stop() does.
  ~vqnHTTPServer() override;
  vqnHTTPServer(const vqnHTTPServer&) = delete;
  vqnHTTPServer& operator=(const vqnHTTPServer&) = delete;

  int run() override;
  // Stops listening, wakes and ends every connection (idle keep-alive
  // clients included) and deletes them. The destructor does it; a subclass
  // does it first in its own destructor, so that no request reaches a
  // half-destroyed handler.
  void stop();
  // Answers one request, on the connection's thread. The default answers
  // "foo %08X" with a counter shared by all servers.
  virtual void handleHTTPRequest(const char* uri, request& request);
  // On the "http" thread: takes the connection out of the list, deletes it.
  void removeConnection(connection* c);

  // How long a connection may wait for the first byte of a request (after
  // the accept, or after its client took the last byte of the replies), and
  // how long a begun request may take to complete (it gets 408), in
  // milliseconds; 60 s each unless set. The connection is closed when either
  // passes, and when its client takes no byte of a reply for the idle limit.
  // A closing connection waits for its client's end no longer than a few
  // seconds, nor than the idle limit.
  void setIdleLimit(unsigned int milliseconds) { m_idleLimitMS = milliseconds; }
  void setRequestLimit(unsigned int milliseconds) { m_requestLimitMS = milliseconds; }

  // The port bound once listening, else 0; failed() after a socket error
  // or when the listening thread could not start.
  unsigned short port() const;
  bool failed() const { return m_failed.load(); }

 protected:
  // Starts the thread of a new connection, on the "http" thread; false when
  // it could not be started: the connection is then closed and the listener
  // waits a little, as when the system has no descriptor for a client.
  virtual bool startConnection(connection& c);

 private:
  friend class connection;
  // Runs the "http" thread: the server's own run() would be called through
  // its vtable while a subclass may still be under construction.
  struct listener : public vqnRunable {
    explicit listener(vqnHTTPServer& s) : server(s) {}
    int run() override { return server.listen(); }
    vqnHTTPServer& server;
  };
  int listen();
  void connectionEnded(connection* c);
  void closeListener();
  void wakeListener();
  void connectionWaits();
  bool evictIdlest(bool* taking);

  void* m_libRef;
  unsigned int m_address;
  unsigned short m_port;
  unsigned int m_maxConnections;
  vqnThread* m_thread;
  int m_listener;  // -1 = none
  int m_wake;      // event counter that wakes the "http" thread from its wait for clients; -1 = none
  vqnList<connection> m_connections;
  listener m_body;
  mutable std::mutex m_lock;  // the listener, m_stopping, and posting to m_thread
  bool m_stopping;
  std::atomic<unsigned short> m_boundPort;
  std::atomic<bool> m_failed;
  std::atomic<unsigned int> m_idleLimitMS;
  std::atomic<unsigned int> m_requestLimitMS;
  std::atomic<bool> m_wantWaiting;  // the listener wants to know when a connection waits
  unsigned int m_evicting;          // on the "http" thread: evicted connections not yet ended
};

#endif
