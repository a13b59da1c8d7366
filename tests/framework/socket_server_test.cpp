// The TCP socket server: many clients served at once (one that never sends,
// one that sends byte by byte), the connection limit, refused connections,
// a port in use, and destruction while the thread waits in accept.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "aKorvane2/vqnIP4SocketServer.h"
#include "fw_net.h"

using fwnet::kLoopback;

namespace {

// Hands nothing over: sending it makes the "socket" thread take the queue
// lock, so that what the sender did before is seen there.
struct Nothing : vqnMessage {
  void process() override {}
};

// Serves each connection on a thread of its own, echoing what it receives.
class EchoServer : public vqnIP4SocketServer {
 public:
  EchoServer(unsigned int limit, bool accept = true) : vqnIP4SocketServer(kLoopback, 0, limit), accept_(accept) {
    if (thread()) thread()->sendMessage(new Nothing, true);
  }
  ~EchoServer() override {
    stop();  // no acceptConnection from here on
    for (connection* c : served_) shutdown(c->descriptor(), SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
  }
  bool acceptConnection(connection* c) override {
    remote_ = c->remoteAddress();
    ++accepted_;
    if (!accept_) return false;
    served_.push_back(c);
    threads_.emplace_back([c] {
      char buffer[64];
      while (unsigned long n = c->blockingReceive(buffer, sizeof buffer))
        if (c->sendData(buffer, n) != aErrNone) break;
    });
    return true;
  }
  std::atomic<unsigned int> accepted_{0};
  std::atomic<unsigned int> remote_{0};

 private:
  bool accept_;
  // Changed on the "socket" thread only, read after stop().
  std::vector<connection*> served_;
  std::vector<std::thread> threads_;
};

// A client exchanging text with the server, each byte sent alone when asked.
std::string echo(uint16_t port, const std::string& text, bool byteByByte) {
  int fd = fwnet::connectTo(port);
  if (fd < 0) return "<no connection>";
  if (byteByByte) {
    for (char c : text) {
      send(fd, &c, 1, MSG_NOSIGNAL);
      usleep(5000);
    }
  } else {
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  std::string back = fwnet::receive(fd, text.size());
  close(fd);
  return back;
}

// True when the server closes or resets the client without a word.
bool closedAtOnce(int fd) {
  char byte;
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 5000) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

TEST(SocketServer, ServesManyClientsAtOnce) {
  EchoServer server(16);
  ASSERT_EQ(vqnIP4SocketServer::kListening, server.status());
  ASSERT_NE(0, server.port());

  // One client connects and never sends: nobody else waits for it.
  int silent = fwnet::connectTo(server.port());
  ASSERT_GE(silent, 0);

  std::vector<std::string> results(6);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < results.size(); ++i)
    clients.emplace_back([&, i] { results[i] = echo(server.port(), "client " + std::to_string(i), i == 0); });
  for (std::thread& t : clients) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ("client " + std::to_string(i), results[i]);
  EXPECT_EQ(kLoopback, server.remote_.load());
  close(silent);
}

TEST(SocketServer, ClientsBeyondTheLimitAreClosed) {
  EchoServer server(1);
  int first = fwnet::connectTo(server.port());
  ASSERT_GE(first, 0);
  ASSERT_EQ(1, send(first, "a", 1, 0));
  ASSERT_EQ("a", fwnet::receive(first, 1));  // the first is served

  int second = fwnet::connectTo(server.port());  // the system takes it...
  ASSERT_GE(second, 0);
  EXPECT_TRUE(closedAtOnce(second));  // ...and the server closes it at once
  close(second);

  ASSERT_EQ(1, send(first, "b", 1, 0));
  EXPECT_EQ("b", fwnet::receive(first, 1));
  EXPECT_EQ(1u, server.accepted_.load());
  close(first);
}

TEST(SocketServer, RefusedConnectionIsDeleted) {
  testing::internal::CaptureStderr();
  {
    EchoServer server(4, false);
    int client = fwnet::connectTo(server.port());
    ASSERT_GE(client, 0);
    EXPECT_TRUE(closedAtOnce(client));
    close(client);
  }
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("didn't accept"));
}

TEST(SocketServer, PortInUseFails) {
  fwnet::Listener taken;
  testing::internal::CaptureStderr();
  vqnIP4SocketServer server(kLoopback, taken.port, 4);
  EXPECT_EQ(vqnIP4SocketServer::kFailed, server.status());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("socket bind error 98"));
}

// Its thread blocks in accept: destruction wakes it and returns, and the
// port is free again.
TEST(SocketServer, DestroyedWhileWaitingInAccept) {
  uint16_t port = 0;
  {
    vqnIP4SocketServer server(kLoopback, 0, 4);
    ASSERT_EQ(vqnIP4SocketServer::kListening, server.status());
    port = server.port();
    usleep(20000);  // let the thread reach accept
  }
  EXPECT_EQ(-1, fwnet::connectTo(port));
  {
    vqnIP4SocketServer again(kLoopback, port, 4);
    EXPECT_EQ(vqnIP4SocketServer::kListening, again.status());
  }
}

// Connections still open when the server goes are closed with it.
TEST(SocketServer, DestructionClosesOpenConnections) {
  int client = -1;
  {
    vqnIP4SocketServer server(kLoopback, 0, 4);
    client = fwnet::connectTo(server.port());
    ASSERT_GE(client, 0);
    usleep(20000);  // let the server take it
  }
  EXPECT_TRUE(closedAtOnce(client));
  close(client);
}

}  // namespace
