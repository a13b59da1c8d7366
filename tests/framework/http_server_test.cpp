// The HTTP server against real clients on the loopback: curl and wget (GET,
// a posted form, keep-alive, long headers), a raw client that sends byte by
// byte and pipelines, refusals, redirects, HEAD however the reply is
// written, clients that vanish or read slowly, the connection limit, and
// destruction while keep-alive clients sit idle.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aKorvane2/vqnHTTPServer.h"
#include "fw_http.h"
#include "fw_net.h"
#include "fw_support.h"
#include "support/thread_cpu.h"

namespace {

// Replies that handlers write whole themselves, in the pieces given.
const struct {
  const char* path;
  std::vector<std::string> pieces;
} kRawReplies[] = {
    {"/raw", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
    {"/pieces", {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n", "\r", "\nhel", "lo"}},
    {"/chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "0\r\n\r\n"}},
};

// Answers with what it read of the request: the path, the kind and some
// parameters; "/go" redirects, "/big" sends 4 MiB of "b" (or kib KiB),
// "/nolength" no length, and the raw paths their replies.
class EchoServer : public vqnHTTPServer {
 public:
  using vqnHTTPServer::vqnHTTPServer;
  ~EchoServer() override { stop(); }
  std::atomic<int> bigSent{0};  // "/big" replies handed over whole
  void handleHTTPRequest(const char* uri, request& r) override {
    std::string path = uri;
    if (path == "/go") {
      r.redirect(reinterpret_cast<const unsigned char*>(r.param("to") ? r.param("to") : "/home"));
      return;
    }
    if (path == "/big") {
      std::string body(static_cast<size_t>(r.intParam("kib") > 0 ? r.intParam("kib") : 4096) << 10, 'b');
      r.replyHeader(200, 0, static_cast<unsigned>(body.size()), false);
      r.reply(reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
      ++bigSent;
      return;
    }
    for (const auto& raw : kRawReplies) {
      if (path != raw.path) continue;
      for (const std::string& piece : raw.pieces)
        r.reply(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<unsigned>(piece.size()));
      return;
    }
    std::string body = "path=" + path + " kind=" + std::to_string(r.mimeType());
    for (const char* name : {"a", "b", "text"}) {
      if (r.param(name)) body += std::string(" ") + name + "=" + r.param(name);
    }
    body += " n=" + std::to_string(r.intParam("n")) + " f=" + std::to_string(r.floatParam("f"));
    unsigned length = path == "/nolength" ? 0 : static_cast<unsigned>(body.size());
    r.replyHeader(200, 1, length, false);
    r.reply(reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
  }
};

template <class Server>
class ServerTest : public FwHTTPServerTest {
 protected:
  void start(unsigned limit = 8) { startServer(new Server(lib, INADDR_LOOPBACK, 0, limit)); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
};

// The standard output of a command.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Everything the peer sends until it closes (or the time runs out).
std::string receiveAll(int fd, int ms = 10000) { return fwnet::receive(fd, 64 << 20, ms); }

// One reply framed by its Content-Length, or what came within the time.
std::string readReply(int fd, int ms = 10000) {
  std::string out;
  while (out.find("\r\n\r\n") == std::string::npos) {
    std::string byte = fwnet::receive(fd, 1, ms);
    if (byte.empty()) return out;
    out += byte;
  }
  size_t at = out.find("Content-Length: ");
  if (at == std::string::npos) return out;
  size_t length = std::stoul(out.substr(at + 16));
  return out + fwnet::receive(fd, length, ms);
}

// A header line of "X-A:" and the given number of further words.
std::string wordsLine(int words) {
  std::string line = "X-A:";
  for (int i = 0; i < words; ++i) line += " w";
  return line;
}

// Entries of a /proc/self directory: open descriptors, threads.
int countEntries(const char* path) {
  int n = 0;
  if (DIR* d = opendir(path)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n - (strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
}

// Whether the peer closes the connection, by an end or a reset, within the
// time.
bool closedWithin(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Waits until the process has the given number of threads: a connection
// the server has taken has its own.
bool threadsReach(int threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (countEntries("/proc/self/task") < threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return countEntries("/proc/self/task") >= threads;
}

// Waits until the process has no more than the given number of threads:
// the connections the server has deleted have taken theirs along; the
// number at the end.
int threadsFallTo(int threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (countEntries("/proc/self/task") > threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return countEntries("/proc/self/task");
}

// Whether the peer ends the stream (not a reset) within the time.
bool endsWithin(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
  return false;
}

void sendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// A client that pipelines requests for a large reply and never reads, until
// its sending stalls because the server takes no more: its descriptor, or
// -1. Large replies stall the server's sending at once, however large the
// socket buffers grow; small buffers of its own make the stall come sooner.
int stalledClient(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  sockaddr_in a = fwnet::loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  std::string requests;
  for (int i = 0; i < 64; ++i) requests += "GET /big HTTP/1.1\r\n\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) >= 0) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 500) == 0) return fd;
  }
  close(fd);
  return -1;
}

// A client with a small receive buffer: most of a large reply waits in the
// server's socket until the client takes it.
int connectSmall(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 16384;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a = fwnet::loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The reply to "/big?kib=N".
std::string bigReply(size_t kib, bool close = false) {
  return std::string("HTTP/1.1 200 OK\r\nConnection: ") + (close ? "close" : "keep-alive") +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kib << 10) + "\r\n\r\n" +
         std::string(kib << 10, 'b');
}

// Takes up to size bytes as a client that reads steadily: a piece of up to
// chunk bytes, then a pause. After each piece goOn learns how many bytes
// came so far, and may stop the reading. Ends early at the peer's end, on an
// error (a reset), or when nothing comes for 30 s.
std::string readSteadily(int fd, size_t size, size_t chunk, int pauseMs,
                         const std::function<bool(size_t)>& goOn = nullptr) {
  std::string out;
  std::vector<char> buffer(chunk);
  while (out.size() < size) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    const ssize_t n = recv(fd, buffer.data(), std::min(chunk, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
    if (goOn && !goOn(out.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return out;
}

// Bytes that have reached a client's socket and wait to be read.
int pendingBytes(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

using DefaultServer = ServerTest<vqnHTTPServer>;
using namespace std::string_literals;  // requests that hold a NUL
using Echo = ServerTest<EchoServer>;

TEST_F(DefaultServer, AnswersWithTheCounterAndKeepsTheConnection) {
  start();
  int fd = fwnet::connectTo(server->port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 2; ++i) {
    sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = readReply(fd);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html\r\nContent-Length: 12\r\n\r\n";
    ASSERT_EQ(head.size() + 12, reply.size()) << reply;
    EXPECT_EQ(head, reply.substr(0, head.size()));
    EXPECT_EQ("foo ", reply.substr(head.size(), 4));
    EXPECT_EQ(std::string::npos, reply.substr(head.size() + 4).find_first_not_of("0123456789ABCDEF"));
  }
  close(fd);
}

TEST_F(Echo, CurlGetPostKeepAliveAndLongHeaders) {
  start();
  struct {
    const char* name;
    std::string args;
    std::string expected;
  } cases[] = {
      {"query", "'" + url("/s/app.css?a=1&b=x+y%21&n=42&f=2.5") + "'", "path=/s/app.css kind=1 a=1 b=x y! n=42 f=2.500000"},
      {"form", "--data 'a=%41&text=hello+world&n=7' " + url("/form"), "path=/form kind=0 a=A text=hello world n=7 f=0.000000"},
      {"long header", "-H 'X-Long: " + std::string(20000, 'L') + "' " + url("/x.js"), "path=/x.js kind=2 n=0 f=0.000000"},
      {"without length", url("/nolength"), "path=/nolength kind=0 n=0 f=0.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, run("curl -sS --max-time 20 " + c.args)) << c.name;
  }
  // Two requests on one connection.
  std::string twice = run("curl -sS --max-time 20 -w ' connects=%{num_connects}\\n' '" + url("/1?a=1") + "' '" +
                          url("/2?a=2") + "'");
  EXPECT_EQ("path=/1 kind=0 a=1 n=0 f=0.000000 connects=1\npath=/2 kind=0 a=2 n=0 f=0.000000 connects=0\n", twice);
}

TEST_F(Echo, Wget) {
  start();
  EXPECT_EQ("path=/w.html kind=0 a=b c n=0 f=0.000000",
            run("wget -q -O - --timeout=20 --tries=1 '" + url("/w.html?a=b+c") + "'"));
  EXPECT_EQ("path=/p kind=0 text=t n=3 f=0.000000",
            run("wget -q -O - --timeout=20 --tries=1 --post-data 'text=t&n=3' '" + url("/p") + "'"));
}

TEST_F(Echo, RawClientByteByByteAndPipelined) {
  start();
  int fd = fwnet::connectTo(server->port());
  ASSERT_GE(fd, 0);
  const std::string one = "POST /a HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2";
  const std::string two = "GET /b.jpg?n=-3 HTTP/1.1\r\n\r\n";
  // Byte by byte, then both requests in one piece.
  for (char c : one) {
    sendAll(fd, std::string(1, c));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sendAll(fd, one + two);
  std::string expected;
  for (const char* body : {"path=/a kind=0 a=1 b=2 n=0 f=0.000000", "path=/a kind=0 a=1 b=2 n=0 f=0.000000",
                           "path=/b.jpg kind=3 n=-3 f=0.000000"}) {
    expected += "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: " +
                std::to_string(strlen(body)) + "\r\n\r\n" + body;
  }
  EXPECT_EQ(expected, fwnet::receive(fd, expected.size()));
  close(fd);
}

TEST_F(Echo, RefusedRequestsAndRedirects) {
  start();
  const std::string kPostF =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 29\r\n\r\n"
      "path=/f kind=0 n=0 f=0.000000";
  const std::string kPostFA1 =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 33\r\n\r\n"
      "path=/f kind=0 a=1 n=0 f=0.000000";
  const std::string k400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"oversized body", "POST /f HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"bad length", "POST /f HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      // A client that asks to close gets a reply that says so, then the close.
      {"client asks to close", "GET /c.js HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/css\r\nContent-Length: 32\r\n\r\n"
       "path=/c.js kind=2 n=0 f=0.000000"},
      {"HTTP/1.0 client", "GET /o HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/css\r\nContent-Length: 29\r\n\r\n"
       "path=/o kind=0 n=0 f=0.000000"},
      // Two lengths that disagree would frame the body and the next request
      // differently for whoever else reads the stream; equal ones agree.
      {"two different lengths", "POST /f HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 22\r\n\r\na=1",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"two equal lengths", "POST /f HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\nContent-Length: 3\r\n\r\na=1",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/css\r\nContent-Length: 33\r\n\r\n"
       "path=/f kind=0 a=1 n=0 f=0.000000"},
      // A length named deep in another header's value is not a header.
      {"a length after 255 words",
       "POST /f HTTP/1.1\r\n" + wordsLine(255) + " Content-Length: 3\r\n\r\na=1GET /second HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"redirect", "GET /go?to=/there HTTP/1.1\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /there\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: "
       "text/html\r\n\r\n "},
      // A location with a line break is refused: nothing is sent, and the
      // connection stays for the next request.
      {"redirect with a line break", "GET /go?to=/x%0D%0ASet-Cookie:+a HTTP/1.1\r\n\r\nGET /go HTTP/1.1\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /home\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: "
       "text/html\r\n\r\n "},
      // However the framing headers are spelt, a body is never served as a
      // second request: one reply, or a refusal and the end.
      {"length without a blank", "POST /f HTTP/1.1\r\nContent-Length:19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", kPostF},
      {"length in mixed case", "POST /f HTTP/1.1\r\ncontent-LENGTH:\t3\r\n\r\na=1", kPostFA1},
      {"blank before the colon", "POST /f HTTP/1.1\r\nContent-Length : 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"chunked without a blank", "POST /f HTTP/1.1\r\nTransfer-Encoding:chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"different lengths, the second without a blank",
       "POST /f HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:4\r\n\r\na=1&GET /x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"line without a colon", "GET /x HTTP/1.1\r\nHost x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      // Bytes that are not HTTP in a header: one refusal, never a length
      // read differently from how another reader would read it.
      {"bare CR inside the length's name", "POST /f HTTP/1.1\r\nContent-Le\rngth: 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", k400},
      {"NUL inside the length's name", "POST /f HTTP/1.1\r\nContent-Length\0X: 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n"s, k400},
      {"bare CR inside the length", "POST /f HTTP/1.1\r\nContent-Length: 1\r9\r\n\r\na=1&GET /x HTTP/1.1\r\n\r\n", k400},
      {"bare CR hiding the length", "POST /f HTTP/1.1\r\nX: a\rContent-Length: 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", k400},
      {"vertical tab after the length's name", "POST /f HTTP/1.1\r\nContent-Length\x0b: 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
       k400},
      {"empty name", "POST /f HTTP/1.1\r\n: 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", k400},
      // The request line holds three words and nothing else: the words
      // after the version are not a header, so the 27 bytes after the
      // request are never served as a second one.
      {"words after the version", "GET /a HTTP/1.1 Content-Length: 27\r\n\r\nGET /smuggled2 HTTP/1.1\r\n\r\n", k400},
      {"control byte in the method", "G\x01T /a HTTP/1.1\r\n\r\n", k400},
      {"DEL in the method", "GET\x7f /a HTTP/1.1\r\n\r\n", k400},
      {"NUL in the target", "GET /a\0.html?a=1 HTTP/1.1\r\n\r\n"s, k400},
      {"another HTTP version", "GET /a HTTP/2.0\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"ordinary GET", "GET /o HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 29\r\n\r\n"
       "path=/o kind=0 n=0 f=0.000000"},
      // A reply to HEAD is the head of the reply to GET: the next reply
      // follows its blank line.
      {"HEAD then GET", "HEAD /h.css HTTP/1.1\r\n\r\nGET /h.css HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 33\r\n\r\n"
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 33\r\n\r\n"
       "path=/h.css kind=1 n=0 f=0.000000"},
      {"HEAD of a redirect", "HEAD /go?to=/there HTTP/1.1\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /there\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: "
       "text/html\r\n\r\n"},
      // However a handler writes its reply, a reply to HEAD ends with the
      // blank line of its header.
      {"HEAD then GET of a raw reply", "HEAD /raw HTTP/1.1\r\n\r\nGET /raw HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD then GET of a raw reply in pieces", "HEAD /pieces HTTP/1.1\r\n\r\nGET /pieces HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD then GET of a raw chunked reply", "HEAD /chunked HTTP/1.1\r\n\r\nGET /chunked HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    int fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, c.request);
    // The client's half-close ends the connection after the replies to what
    // it sent, so that a second reply would show.
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    EXPECT_EQ(c.reply, receiveAll(fd)) << c.name;  // ends with the server's close
    close(fd);
  }
}

TEST_F(Echo, AClientThatLeavesEarlyDoesNotStopTheServer) {
  start();
  for (int i = 0; i < 3; ++i) {
    int fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /big HTTP/1.1\r\n\r\n");
    fwnet::receive(fd, 1000);
    fwnet::resetClose(fd);
  }
  EXPECT_EQ("path=/ok kind=0 n=0 f=0.000000", run("curl -sS --max-time 20 " + url("/ok")));
}

TEST_F(Echo, DestroyedWhileKeepAliveClientsAreIdle) {
  start();
  int fds[3];
  for (int& fd : fds) {
    fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /idle HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, readReply(fd).find("path=/idle"));
  }
  server.reset();  // must not wait for the clients
  for (int fd : fds) {
    EXPECT_EQ("", receiveAll(fd));  // the server closed it
    close(fd);
  }
}

// An ended connection gives back its socket and its thread at once, not
// when the next client comes: clients that close, and clients whose
// request asked the server to close.
TEST_F(Echo, EndedConnectionsAreDeletedWithoutANewClient) {
  start(64);
  const int descriptors = countEntries("/proc/self/fd");
  const int threads = countEntries("/proc/self/task");
  for (int i = 0; i < 20; ++i) {
    int fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, i % 2 ? "GET /short HTTP/1.1\r\nConnection: close\r\n\r\n" : "GET /short HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, readReply(fd).find("path=/short"));
    close(fd);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((countEntries("/proc/self/fd") > descriptors || countEntries("/proc/self/task") > threads) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(descriptors, countEntries("/proc/self/fd"));
  EXPECT_EQ(threads, countEntries("/proc/self/task"));
}

// A client that sends its last request and half-closes sees the reply and
// then the end of the stream; a large reply comes whole.
TEST_F(Echo, AClientThatHalfClosesSeesTheEnd) {
  start();
  struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/last",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css\r\nContent-Length: 32\r\n\r\n"
       "path=/last kind=0 n=0 f=0.000000"},
      {"/big?kib=2048", bigReply(2048)},
  };
  for (const auto& c : cases) {
    int fd = connectSmall(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    const std::string got = readReply(fd);
    EXPECT_TRUE(got == c.expected) << c.path << ": " << got.size() << " bytes of " << c.expected.size();
    EXPECT_TRUE(endsWithin(fd, 20000)) << c.path;
    close(fd);
  }
}

// At the limit a client in the middle of a request keeps its connection: a
// new client waits. Once a request is answered and its connection waits for
// the next, the new client takes its place, and the other request goes on.
TEST_F(Echo, AClientMidRequestIsNeverDroppedForANewOne) {
  start(2);
  const int threads = countEntries("/proc/self/task");
  int a = fwnet::connectTo(server->port());
  ASSERT_GE(a, 0);
  ASSERT_TRUE(threadsReach(threads + 1));
  int b = fwnet::connectTo(server->port());
  ASSERT_GE(b, 0);
  ASSERT_TRUE(threadsReach(threads + 2));
  sendAll(a, "POST /a HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1");
  sendAll(b, "GET /b HTTP/1.1\r\nHost");
  int c = fwnet::connectTo(server->port());  // queued by the system, not served
  ASSERT_GE(c, 0);
  sendAll(c, "GET /third HTTP/1.1\r\n\r\n");
  EXPECT_EQ("", fwnet::receive(c, 1, 1000));
  EXPECT_FALSE(closedWithin(a, 10));
  EXPECT_FALSE(closedWithin(b, 10));
  sendAll(a, "&b=2");
  EXPECT_NE(std::string::npos, readReply(a).find("path=/a kind=0 a=1 b=2"));
  EXPECT_NE(std::string::npos, readReply(c, 30000).find("path=/third"));
  EXPECT_TRUE(closedWithin(a, 10000));
  sendAll(b, ": x\r\n\r\n");
  EXPECT_NE(std::string::npos, readReply(b).find("path=/b"));
  for (int fd : {a, b, c}) close(fd);
}

// At the limit a new client takes the place of the connection that has
// waited longest for a request with nothing of it received, whether it
// never sent a byte or waits after a reply; the others stay. The idle limit
// is far away: the new clients are answered long before it.
TEST_F(Echo, ANewClientTakesThePlaceOfTheLongestWaiting) {
  start(4);
  server->setIdleLimit(600000);
  const int threads = countEntries("/proc/self/task");
  struct {
    const char* name;
    bool sends;  // a request first, then waits for the next
    int fd;
  } held[] = {
      {"silent first", false, -1},
      {"kept first", true, -1},
      {"silent second", false, -1},
      {"kept second", true, -1},
  };
  for (auto& h : held) {
    h.fd = fwnet::connectTo(server->port());
    ASSERT_GE(h.fd, 0);
    ASSERT_TRUE(threadsReach(threads + static_cast<int>(&h - held) + 1));
    if (h.sends) {
      sendAll(h.fd, "GET /kept HTTP/1.1\r\n\r\n");
      ASSERT_NE(std::string::npos, readReply(h.fd).find("path=/kept"));
    }
  }
  std::vector<int> newcomers;
  for (const auto& h : held) {
    int fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    newcomers.push_back(fd);
    sendAll(fd, "GET /new HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, readReply(fd, 30000).find("path=/new")) << h.name;
    EXPECT_TRUE(closedWithin(h.fd, 10000)) << h.name;
    for (const auto& other : held) {
      if (&other > &h) {
        EXPECT_FALSE(closedWithin(other.fd, 10)) << other.name << " after " << h.name;
      }
    }
  }
  for (const auto& h : held) close(h.fd);
  for (int fd : newcomers) close(fd);
}

// A reply that its client is still taking is never cut off to make room: at
// the limit a newcomer takes the place of a connection whose client sits
// idle (the control: still at once), else it waits until the download was
// taken whole; the connection that makes room ends in order. The download
// is handed over first, so that it waits longer than the idle client.
TEST_F(Echo, AReplyBeingTakenIsNeverCutOffToMakeRoom) {
  struct {
    const char* name;
    unsigned limit;
    bool download;  // a client downloads 4 MiB and takes it steadily
    bool idle;      // then a client has a small reply and sits idle
  } cases[] = {
      {"a download", 1, true, false},
      {"an idle client", 1, false, true},
      {"a download, then an idle client", 2, true, true},
  };
  const std::string whole = bigReply(4096);
  for (const auto& c : cases) {
    start(c.limit);
    server->setIdleLimit(600000);
    auto* echo = static_cast<EchoServer*>(server.get());
    int downloader = -1;
    int idle = -1;
    std::string got;
    if (c.download) {
      downloader = connectSmall(server->port());
      ASSERT_GE(downloader, 0);
      sendAll(downloader, "GET /big HTTP/1.1\r\n\r\n");
      // Taken at once until the server has handed all of it over (the last
      // byte is left in any case).
      got = readSteadily(downloader, whole.size() - 1, 16384, 0, [&](size_t) { return echo->bigSent.load() == 0; });
    }
    if (c.idle) {
      idle = fwnet::connectTo(server->port());
      ASSERT_GE(idle, 0);
      sendAll(idle, "GET /kept HTTP/1.1\r\n\r\n");
      ASSERT_NE(std::string::npos, readReply(idle).find("path=/kept")) << c.name;
    }
    int newcomer = fwnet::connectTo(server->port());
    ASSERT_GE(newcomer, 0);
    sendAll(newcomer, "GET /new HTTP/1.1\r\n\r\n");
    if (c.download) {
      // What had reached the downloader when the newcomer was answered.
      size_t delivered = whole.size();
      bool answered = false;
      const size_t before = got.size();
      got += readSteadily(downloader, whole.size() - before, 16384, 5, [&](size_t n) {
        pollfd p = {newcomer, POLLIN, 0};
        if (!answered && poll(&p, 1, 0) == 1) {
          answered = true;
          delivered = before + n + static_cast<size_t>(std::max(0, pendingBytes(downloader)));
        }
        return true;
      });
      EXPECT_TRUE(got == whole) << c.name << ": " << got.size() << " bytes of " << whole.size();
      if (!c.idle) {
        EXPECT_EQ(whole.size(), delivered) << c.name << ": the newcomer was answered first";
        EXPECT_TRUE(endsWithin(downloader, 10000)) << c.name;
      }
    }
    EXPECT_NE(std::string::npos, readReply(newcomer, 30000).find("path=/new")) << c.name;
    if (c.idle) {
      EXPECT_TRUE(endsWithin(idle, 10000)) << c.name;
    }
    for (int fd : {downloader, idle, newcomer})
      if (fd >= 0) close(fd);
  }
}

// A client that takes a large reply slowly but steadily, for longer than the
// idle limit, gets all of it; then the connection ends in order, by the
// idle limit counted from when the client took the last byte, or after a
// reply that closes.
TEST_F(Echo, ASlowReaderGetsTheWholeReplyAcrossTheIdleLimit) {
  start();
  const int idleLimitMS = 600;
  server->setIdleLimit(idleLimitMS);
  for (bool closes : {false, true}) {
    int fd = connectSmall(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, std::string("GET /big?kib=1024 HTTP/1.1\r\n") + (closes ? "Connection: close\r\n" : "") + "\r\n");
    const std::string whole = bigReply(1024, closes);
    const auto begun = std::chrono::steady_clock::now();
    const std::string got = readSteadily(fd, whole.size(), 16384, 20);
    // The pauses alone (64 of 20 ms) outlast the idle limit.
    ASSERT_GT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(idleLimitMS));
    EXPECT_TRUE(got == whole) << closes << ": " << got.size() << " bytes of " << whole.size();
    EXPECT_TRUE(endsWithin(fd, 10000)) << closes;
    close(fd);
  }
}

// A refused client holds no place: two that stay open after their refusals
// do not keep a third client waiting at the limit, and their connections
// are gone after a short linger, far below the idle limit.
TEST_F(Echo, RefusedClientsHoldNoPlace) {
  start(2);
  server->setIdleLimit(600000);
  const int threads = countEntries("/proc/self/task");
  int refused[2];
  for (int& fd : refused) {
    fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "X\r\n");
    EXPECT_EQ("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", readReply(fd));
  }
  int third = fwnet::connectTo(server->port());
  ASSERT_GE(third, 0);
  sendAll(third, "GET /third HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, readReply(third, 30000).find("path=/third"));
  close(third);
  for (int fd : refused) EXPECT_TRUE(endsWithin(fd, 30000));
  EXPECT_EQ(threads, threadsFallTo(threads));
  for (int fd : refused) close(fd);
}

// Its thread could not be started (made to fail here, as without memory):
// the connection is closed and its place freed, and the server goes on with
// all of its places.
class FailingStarts : public EchoServer {
 public:
  using EchoServer::EchoServer;
  ~FailingStarts() override { stop(); }
  std::atomic<int> failures{3};

 protected:
  bool startConnection(connection& c) override {
    if (failures.load() > 0) {
      --failures;
      return false;
    }
    return EchoServer::startConnection(c);
  }
};

TEST_F(Echo, AConnectionWhoseThreadDidNotStartGivesItsPlaceBack) {
  auto* s = new FailingStarts(lib, INADDR_LOOPBACK, 0, 4);
  startServer(s);
  for (int i = 0; i < 3; ++i) {
    int fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedWithin(fd, 20000)) << i;
    close(fd);
  }
  EXPECT_EQ(0, s->failures.load());
  // Four clients at once, each served twice: none takes another's place.
  int fds[4];
  for (int& fd : fds) {
    fd = fwnet::connectTo(server->port());
    ASSERT_GE(fd, 0);
  }
  for (int round = 0; round < 2; ++round) {
    for (int fd : fds) sendAll(fd, "GET /four HTTP/1.1\r\n\r\n");
    for (int fd : fds) EXPECT_NE(std::string::npos, readReply(fd, 30000).find("path=/four")) << round;
  }
  for (int fd : fds) close(fd);
}

// Clients that hold a connection without completing a request are ended
// after the limits: one that never sends, one that stops after a request,
// one that stops half-way through a request (it gets 408 first). There is a
// place left for another client, so that none of them makes room for it.
TEST_F(Echo, IdleConnectionsEndAfterTheirLimits) {
  start(4);
  // The idle limit leaves a loaded machine time to send the half request.
  server->setIdleLimit(1500);
  server->setRequestLimit(300);
  int silent = fwnet::connectTo(server->port());
  int afterRequest = fwnet::connectTo(server->port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(afterRequest, 0);
  sendAll(afterRequest, "GET /one HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, readReply(afterRequest).find("path=/one"));
  int half = fwnet::connectTo(server->port());
  ASSERT_GE(half, 0);
  sendAll(half, "POST /f HTTP/1.1\r\nContent-Length: 9\r\n\r\na=1");
  int waiting = fwnet::connectTo(server->port());
  ASSERT_GE(waiting, 0);
  sendAll(waiting, "GET /waited HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, readReply(waiting, 30000).find("path=/waited"));
  struct {
    const char* name;
    int fd;
    std::string rest;
  } held[] = {
      {"silent", silent, ""},
      {"after a request", afterRequest, ""},
      {"half a request", half, "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& h : held) {
    EXPECT_EQ(h.rest, receiveAll(h.fd, 30000)) << h.name;
    EXPECT_TRUE(endsWithin(h.fd, 1000)) << h.name;
    close(h.fd);
  }
  close(waiting);
}

// Clients that pipeline requests and never read the replies hold no
// connection beyond the idle limit: the server gives up a reply that makes
// no progress, ends the connection and serves the client waiting at the
// limit. With the limit far away, the server still stops at once.
TEST_F(Echo, ClientsThatNeverReadEndAfterTheIdleLimit) {
  start(2);
  server->setIdleLimit(1000);
  const int threads = countEntries("/proc/self/task");
  int stalled[2];
  for (int& fd : stalled) {
    fd = stalledClient(server->port());
    ASSERT_GE(fd, 0);
  }
  int waiting = fwnet::connectTo(server->port());
  ASSERT_GE(waiting, 0);
  sendAll(waiting, "GET /waited HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, readReply(waiting, 30000).find("path=/waited"));
  close(waiting);
  // The stalled clients' connections are deleted, their threads with them
  // (the clients themselves may not see the end: their windows stay shut).
  EXPECT_EQ(threads, threadsFallTo(threads));
  for (int fd : stalled) close(fd);

  server->setIdleLimit(600000);
  for (int& fd : stalled) {
    fd = stalledClient(server->port());
    ASSERT_GE(fd, 0);
  }
  const auto before = std::chrono::steady_clock::now();
  server.reset();
  // A liveness bound far below the idle limit: the stop does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
  for (int fd : stalled) close(fd);
}

// A server whose listening thread cannot start says so at once: callers wait
// for port() or failed(). Threads are made to fail in a child process whose
// user may have no more processes (as root it becomes "nobody" first, since
// root is not held to that limit).
TEST(HTTPServerStart, AListenerThatCannotStartIsAFailure) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(2);
    vqnHTTPServer* s = new vqnHTTPServer(nullptr, INADDR_LOOPBACK, 0, 4);
    for (int i = 0; i < 10000 && !s->failed(); ++i) usleep(1000);
    const bool failed = s->failed() && s->port() == 0;
    delete s;
    _exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: no failure reported; 2: the child could not limit its threads";
}

// Out of descriptors, the listener waits for a connection to end instead of
// trying to accept the waiting client over and over; that client is served
// once one ends. The server runs in a child process whose descriptor limit
// leaves room for four connections, below the server's limit of 64.
TEST_F(Echo, OutOfDescriptorsTheListenerWaitsForAConnectionToEnd) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(0, pipe(toChild));
  ASSERT_EQ(0, pipe(fromChild));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    EchoServer* s = new EchoServer(lib, INADDR_LOOPBACK, 0, 64);
    while (!s->port() && !s->failed()) usleep(1000);
    // One connection is served and ends before the limit: the sanitizers
    // need descriptors of their own the first time they check the types
    // that takes. Its thread and socket are gone before the limit is set.
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");  // a sanitizer may run threads of its own
    const int warm = fwnet::connectTo(s->port());
    if (send(warm, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL) != 18) _exit(1);
    fwnet::receive(warm, 1 << 20, 10000);  // until the server's close
    close(warm);
    for (int i = 0;
         i < 10000 && (countEntries("/proc/self/task") > threads || countEntries("/proc/self/fd") > descriptors); ++i)
      usleep(1000);
    // Room for four more descriptors: a new one takes the lowest free number
    // below the limit.
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t below = 0;
    for (int free = 0; free < 4; ++below)
      if (fcntl(static_cast<int>(below), F_GETFD) < 0) ++free;
    limit.rlim_cur = below;
    const uint16_t port = setrlimit(RLIMIT_NOFILE, &limit) == 0 ? s->port() : 0;
    if (write(fromChild[1], &port, sizeof port) != sizeof port) _exit(1);
    char byte;
    while (read(toChild[0], &byte, 1) > 0) {
    }
    _exit(0);  // the server is not stopped: the process ends with it
  }
  close(toChild[0]);
  close(fromChild[1]);
  struct Child {
    pid_t pid;
    int pipe;
    ~Child() {
      close(pipe);  // the child ends when its pipe closes
      int status;
      if (waitpid(pid, &status, 0) != pid) kill(pid, SIGKILL);
    }
  } child{pid, toChild[1]};
  uint16_t port = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(fromChild[0], &port, sizeof port));
  close(fromChild[0]);
  ASSERT_NE(0, port);
  // Before any client the child has two threads: its own and the listener.
  long listener = -1;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && atol(e->d_name) != pid) listener = atol(e->d_name);
    closedir(d);
  }
  ASSERT_GT(listener, 0);

  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = fwnet::connectTo(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    sendAll(fd, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_NE(std::string::npos, readReply(fd).find("path=/held")) << i;
  }
  int waiting = fwnet::connectTo(port);
  ASSERT_GE(waiting, 0);
  sendAll(waiting, "GET /waited HTTP/1.1\r\n\r\n");
  EXPECT_EQ("", fwnet::receive(waiting, 1, 300));
  // A listener that tries again at once uses a whole core meanwhile.
  const double cpu = threadCpuSeconds(listener, pid);
  ASSERT_GE(cpu, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(threadCpuSeconds(listener, pid) - cpu, 0.3) << "CPU seconds in 3 s";
  close(held.back());
  held.pop_back();
  EXPECT_NE(std::string::npos, readReply(waiting, 30000).find("path=/waited"));
  close(waiting);
  for (int fd : held) close(fd);
}

// A request whose bytes had all arrived is answered even when reading them
// takes longer than the request limit: here a form of sorted names, sent
// whole while the client waits at the connection limit.
TEST_F(Echo, ARequestThatArrivedCompleteIsNeverAnswered408) {
  start(1);
  server->setRequestLimit(1);
  int held = fwnet::connectTo(server->port());
  ASSERT_GE(held, 0);
  sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
  ASSERT_NE(std::string::npos, readReply(held).find("path=/held"));
  std::string form;
  for (int i = 0; i < 4000; ++i) {
    char text[16];
    snprintf(text, sizeof text, "%06d=1&", i);
    form += text;
  }
  form += "a=ok";
  int fd = fwnet::connectTo(server->port());
  ASSERT_GE(fd, 0);
  sendAll(fd, "POST /form HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  // Every byte has reached the server's side of the connection.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int unsent = -1;
  while ((ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(0, unsent);
  close(held);
  EXPECT_NE(std::string::npos, readReply(fd, 30000).find("path=/form kind=0 a=ok"));
  close(fd);
}

}  // namespace
