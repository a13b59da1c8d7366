// The HTTP client against real servers on the loopback: a scripted raw
// server (chunks, bodies framed by the close, repeated headers, header
// names in any case, broken replies), Python's http.server, and the
// library's own server. Also URL parsing and the request text it sends.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnFormData.h"
#include "aKorvane2/vqnHTTPRequest.h"
#include "aKorvane2/vqnHTTPServer.h"
#include "fw_fuzz_inputs.h"
#include "fw_http.h"
#include "fw_net.h"
#include "fw_support.h"
#include "vqnHTTPHeaders.h"

// Sends requests through vqnHTTPRequest to servers the tests run themselves, and compares status,
// body, headers, error code and connection state with what each reply should give. RawServer plays
// a list of replies and records the requests, so a test can check the bytes sent and which
// connection carried them; OneReplyServer answers once and goes away. PythonPeer starts a separate
// process, which gets this program's environ, and FormServer runs the library's server. A server
// has to be up before its client is built, because the URL needs the port the server got.
extern char** environ;

namespace {

// An error from getHeaderVal becomes the text "(none)", so a table of cases can state that a
// header is absent and a failed comparison still prints something readable.
std::string header(vqnHTTPRequest& client, vqnHash& headers, const char* name) {
  vqnString value;
  return client.getHeaderVal(value, name, &headers) == aErrNone ? value.c_str() : "(none)";
}

// A server that answers each request with the next scripted reply. It
// records every request with the number of the connection that carried it;
// a reply marked close ends its connection afterwards.
class RawServer {
 public:
  // close says what the server does with its socket, whatever the bytes claim. A reply that says
  // "Connection: Close" but has close false shows whether the client drops the connection by
  // itself.
  struct Reply {
    std::string bytes;
    bool close;
  };
  // Connections are numbered from 1 in the order they are accepted. Two requests with the same
  // number travelled over one kept connection; different numbers mean the client connected again.
  struct Request {
    int connection;
    std::string text;
  };

  // The thread starts in the constructor's body, when all members are already built, because
  // serve() uses the listener, the replies, the lock and the flags from its first step on.
  explicit RawServer(std::vector<Reply> replies) : m_replies(std::move(replies)) {
    m_thread = std::thread([this] { serve(); });
  }
  // The flag must be set before the join: serve() and receive() leave their loops when they see
  // it, and join() would otherwise wait without end on an idle connection. The join comes before
  // the members that the thread uses are destroyed.
  ~RawServer() {
    m_stop = true;
    m_thread.join();
  }
  uint16_t port() const { return m_listener.port; }
  // Gives a copy made under the lock, since the server thread may append to m_requests while the
  // test still looks at the result.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  // Connections the server has closed so far.
  int closed() const { return m_closed.load(); }
  // Bytes that arrived on a connection but made no complete request.
  std::string stray() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stray;
  }

 private:
  // Serves one connection at a time. A new connection is accepted after serveOne has reported the
  // end of the present one, so a client that reconnects is answered once its old connection is
  // closed on either side.
  void serve() {
    int number = 0;
    while (!m_stop) {
      int fd = m_listener.accept(50);
      if (fd < 0) continue;
      ++number;
      while (!m_stop && serveOne(fd, number)) {
      }
      close(fd);
      // Counted after close(), so a test that sees the number rise knows that the socket has
      // already been closed on this side.
      ++m_closed;
    }
  }
  // One request and its reply; false when the connection ends.
  bool serveOne(int fd, int number) {
    // The text lives for one request. Bytes that arrive beyond the header and its body stay in
    // this request's recorded text and are not carried over to the next call.
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
      std::string more = receive(fd);
      if (more.empty()) return false;
      text += more;
    }
    size_t length = 0;
    // The search ignores case. The pattern is 18 characters long, so at + 18 is the first digit,
    // and stoul stops at the CR after the number. Without the header the length stays 0 and the
    // request ends at its blank line.
    const char* at = strcasestr(text.c_str(), "\r\nContent-Length: ");
    if (at) length = std::stoul(at + 18);
    // The blank line's position plus its 4 bytes plus the body length is the size of a whole
    // request. A header block of 100 bytes with a length of 11 is complete at 111 bytes.
    while (text.size() < text.find("\r\n\r\n") + 4 + length) {
      std::string more = receive(fd);
      if (more.empty()) return false;
      text += more;
    }
    // This value stands when the script has run out: nothing is sent and the connection is closed,
    // so an unexpected extra request fails in the client instead of hanging.
    Reply reply{"", true};
    {
      // The request is recorded before its reply is sent. A test whose sendRequest has returned
      // with the reply therefore finds that request in requests(). The lock is released before the
      // send, which may block on a large reply.
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back({number, text});
      if (m_next < m_replies.size()) reply = m_replies[m_next++];
    }
    // MSG_NOSIGNAL keeps a client that has already hung up from ending the whole test program with
    // SIGPIPE. The result is ignored, as some tests expect the client to leave in the middle of a
    // reply.
    if (!reply.bytes.empty()) send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    return !reply.close;
  }
  // Whatever arrives next; empty when the peer closed or the server stops.
  std::string receive(int fd) {
    // Waits in steps of 50 ms so that a set m_stop is noticed soon even on a silent connection. A
    // timeout and a failed poll both lead back to the flag; a closed connection and a recv error
    // both give the empty string.
    while (!m_stop) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      std::string got(buffer, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(m_lock);
      // Every piece received is added here, whether or not it later completes a request. The HTTPS
      // test relies on that: an empty text there means that not one byte arrived.
      m_stray += got;
      return got;
    }
    return "";
  }

  fwnet::Listener m_listener;
  std::vector<Reply> m_replies;
  size_t m_next = 0;
  std::vector<Request> m_requests;
  std::string m_stray;
  std::mutex m_lock;
  // Atomic because the destructor sets it in the test's thread while the server thread reads it
  // without taking m_lock.
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
};

vqnString url(uint16_t port, const std::string& path = "/") {
  return ("http://127.0.0.1:" + std::to_string(port) + path).c_str();
}

using ClientURL = FwLib;

TEST_F(ClientURL, ParsesHostPortPathAndSSL) {
  // The port decides SSL as well as the scheme: "http" with port 443 expects SSL, and so does
  // "https" with port 8443. Ports 0 and 65536 are the nearest values outside the valid range of 1
  // to 65535.
  struct {
    const char* url;
    aErr err;
    const char* host;
    unsigned short port;
    const char* path;
    bool ssl;
  } cases[] = {
      {"http://127.0.0.1:8080/a/b", aErrNone, "127.0.0.1", 8080, "/a/b", false},
      {"http://localhost", aErrNone, "localhost", 80, "/", false},
      {"http://localhost/", aErrNone, "localhost", 80, "/", false},
      {"http://127.0.0.1/x?q=1", aErrNone, "127.0.0.1", 80, "/x?q=1", false},
      {"http://127.0.0.1:443/x", aErrNone, "127.0.0.1", 443, "/x", true},
      {"https://127.0.0.1/s", aErrNone, "127.0.0.1", 443, "/s", true},
      {"https://127.0.0.1:8443", aErrNone, "127.0.0.1", 8443, "/", true},
      {"ftp://127.0.0.1/", aErrParam, "", 0, "", false},
      {"127.0.0.1/", aErrParam, "", 0, "", false},
      {"http://", aErrParam, "", 0, "", false},
      {"http://:80/", aErrParam, "", 0, "", false},
      {"http://127.0.0.1:0/", aErrParam, "", 0, "", false},
      {"http://127.0.0.1:65536/", aErrParam, "", 0, "", false},
      {"http://127.0.0.1:80x/", aErrParam, "", 0, "", false},
      {"http://127.0.0.1:-1/", aErrParam, "", 0, "", false},
      // Blanks and line breaks would change the request line or add headers.
      {"http://127.0.0.1/a b", aErrParam, "", 0, "", false},
      {"http://127.0.0.1/a\r\nX-Injected: 1", aErrParam, "", 0, "", false},
      {"http://127.0.0.1/a\nb", aErrParam, "", 0, "", false},
  };
  for (const auto& c : cases) {
    vqnHTTPRequest client;
    // 99 is a value no case expects, so a parseURL that returns without writing the error code
    // fails the comparison below, even where success is expected.
    aErr err = static_cast<aErr>(99);
    EXPECT_EQ(c.err != aErrNone, client.parseURL(c.url, &err) != 0) << c.url;
    EXPECT_EQ(c.err, err) << c.url;
    if (c.err != aErrNone) continue;
    EXPECT_STREQ(c.host, client.host().c_str()) << c.url;
    EXPECT_EQ(c.port, client.port()) << c.url;
    EXPECT_STREQ(c.path, client.path().c_str()) << c.url;
    EXPECT_EQ(c.ssl, client.usesSSL()) << c.url;
  }
  // The constructor has no error argument, so a bad URL has to come out of it as an exception that
  // carries the same aErrParam as parseURL reports.
  try {
    vqnHTTPRequest client("gopher://x/", "GET", "", "", false);
    ADD_FAILURE() << "a bad URL was taken";
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrParam, e.code());
    EXPECT_STREQ("Parsing Inet address", e.text());
  }
}

using ClientRaw = FwLib;

TEST_F(ClientRaw, ChunkedReplyThenTheNextRequestOnTheSameConnection) {
  // The chunks of 4 and 6 bytes join to the 10 bytes "Wikipedia ", with the blank kept and the
  // "note=x" extension left out. The trailer line has to be read too: left on the connection, it
  // would be taken for the start of the 201 reply.
  RawServer server({
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
       "4\r\nWiki\r\n6;note=x\r\npedia \r\n0\r\nX-Trailer: t\r\n\r\n",
       false},
      {"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false},
  });
  vqnHTTPRequest client(url(server.port(), "/c"), "GET", "", "", false);
  vqnTypedData response;
  vqnHash headers;
  int status = 0;
  ASSERT_EQ(aErrNone, client.sendRequest(&response, &headers, &status));
  EXPECT_EQ(200, status);
  EXPECT_EQ("Wikipedia ", fwBodyText(response));
  EXPECT_STREQ("text/plain", response.type().c_str());
  ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, &status));
  EXPECT_EQ(201, status);
  EXPECT_EQ("ok", fwBodyText(response));
  EXPECT_TRUE(client.connected());
  auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  // Equal numbers prove that the first reply was consumed to its exact end and the connection used
  // again.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ("GET /c HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TessivarHTTP-client\r\n\r\n", requests[1].text);
}

TEST_F(ClientRaw, AKeptConnectionThatTheServerClosedIsRenewed) {
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext", false}});
  vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
  vqnTypedData response;
  ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, nullptr));
  EXPECT_TRUE(client.connected());  // nothing said the server would close
  // The server closes in its own thread, some time after the client has its reply. Waiting for the
  // count makes sure the second request meets a closed connection; the 10 seconds bound the wait
  // if that never happens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.closed() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Without the renewal the request would go out on the dead connection.
  ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, nullptr));
  EXPECT_EQ("next", fwBodyText(response));
  auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(ClientRaw, RepliesFramedInEveryWay) {
  const std::string many(5000, 'm');
  struct {
    const char* name;
    std::string reply;
    bool serverCloses;
    std::string body;
    std::vector<std::pair<const char*, const char*>> headers;
    // Whether the client should still be connected after the reply. It is also the expected answer
    // to whether the next request arrives with the same connection number.
    bool keptOpen;
  } cases[] = {
      {"repeated and folded headers, names in any case",
       "HTTP/1.1 200 OK\r\nX-Dup: a\r\nx-dup: b\r\nX-Fold: one\r\n  two\r\ncontent-length: 3\r\n"
       "content-type: text/plain\r\n\r\nabc",
       false,
       "abc",
       {{"X-Dup", "a, b"}, {"x-fold", "one, two"}, {"Content-Type", "text/plain"}},
       true},
      {"chunked named in capitals", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n", false,
       "xyz", {{"Content-Type", "(none)"}}, true},
      {"a body read to the close", "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n\r\n" + many, true, many, {}, false},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\nz", false, "z", {}, false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz", false, "z", {}, false},
      {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nz", false,
       "z", {}, true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, "", {}, true},
  };
  for (const auto& c : cases) {
    // The second reply is there for the follow-up request. In the cases that end the connection
    // while the server leaves it open, such as "Connection: Close", the server gets to accept the
    // new connection because the client closed the old one.
    RawServer server({{c.reply, c.serverCloses}, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext", false}});
    vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
    vqnTypedData response;
    vqnHash headers;
    EXPECT_EQ(aErrNone, client.sendRequest(&response, &headers, nullptr)) << c.name;
    EXPECT_EQ(c.body, fwBodyText(response)) << c.name;
    for (const auto& h : c.headers) EXPECT_EQ(h.second, header(client, headers, h.first)) << c.name << " " << h.first;
    EXPECT_EQ(c.keptOpen, client.connected()) << c.name;
    // The next request works either way, on the same connection or a new one.
    EXPECT_EQ(aErrNone, client.sendRequest(&response, nullptr, nullptr)) << c.name;
    EXPECT_EQ("next", fwBodyText(response)) << c.name;
    auto requests = server.requests();
    ASSERT_EQ(2u, requests.size()) << c.name;
    EXPECT_EQ(c.keptOpen, requests[0].connection == requests[1].connection) << c.name;
  }
}

// A reply's header lines, n of them in the given order, read into the
// client's header table as the client reads them. Adding and finding every
// header costs at most a few comparisons per level of a balanced tree,
// whatever the order or case of the names; a name sent again and a line
// folded again only lengthen a value.
TEST(ClientHeaders, CostLogarithmicWorkWhateverTheirOrder) {
  // Names in both cases: "X-000000", "x-000001", ...
  auto name = [](size_t i) {
    char text[32];
    snprintf(text, sizeof text, "%c-%06zu", i % 2 ? 'x' : 'X', i);
    return std::string(text);
  };
  // For a case with headers 0 the line function gives just a number, and the loop below builds the
  // name and value from it; for the others it gives the whole line. "scattered" visits each number
  // once because 7919 shares no factor with 1000 or 30000: for n = 1000 it starts 0, 919, 838.
  struct {
    const char* name;
    std::string (*line)(size_t i, size_t n);  // the i-th line sent, or its number
    size_t headers;                           // headers they make; 0: one per line
  } cases[] = {
      {"sorted", [](size_t i, size_t) { return std::to_string(i); }, 0},
      {"reversed", [](size_t i, size_t n) { return std::to_string(n - 1 - i); }, 0},
      {"scattered", [](size_t i, size_t n) { return std::to_string(i * 7919 % n); }, 0},
      {"one name repeated in any case",
       [](size_t i, size_t) { return std::string(i % 2 ? "x-000000: " : "X-000000:") + std::to_string(i); }, 1},
      {"folded lines", [](size_t i, size_t) { return (i ? " \t" : "X-000000: ") + std::to_string(i); }, 1},
  };
  for (size_t n : {1000u, 30000u}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.name) + ", " + std::to_string(n) + " lines";
      const size_t count = c.headers ? c.headers : n;
      httpHeaders headers;
      for (size_t i = 0; i < n; ++i) {
        // A plain line is a name and its number as the value.
        std::string line = c.line(i, n);
        if (!c.headers) line = name(std::stoul(line)) + ": " + line;
        ASSERT_FALSE(headers.line(line.c_str())) << label;
      }
      // An empty line ends the header block, and line() reports that with true; the header lines
      // before it have to give false.
      ASSERT_TRUE(headers.line("")) << label;
      // A red-black tree is at most 2 log2(n + 1) deep.
      const double perLevel = 2 * std::log2(static_cast<double>(n) + 1) + 4;
      // comparisons() keeps counting, so the value after the adding is kept and subtracted further
      // down to judge the lookups alone.
      const unsigned long added = headers.comparisons();
      EXPECT_LE(added, static_cast<unsigned long>((n + 1) * perLevel)) << label;
      ASSERT_EQ(count, headers.count()) << label;
      // The value expected where all lines go into one header: the numbers in the order sent,
      // joined by a comma and a blank, as in "0, 1, 2".
      std::string all = "0";
      for (size_t i = 1; i < n; ++i) all += ", " + std::to_string(i);
      for (size_t k = 0; k < count; ++k) {
        // Found with the name in the other case than sent.
        std::string other = name(k);
        other[0] = other[0] == 'x' ? 'X' : 'x';
        const std::string* value = headers.find(other.c_str());
        ASSERT_NE(nullptr, value) << label << ", " << other;
        ASSERT_EQ(c.headers ? all : std::to_string(k), *value) << label << ", " << other;
      }
      // The first name that was not sent must not be found. This miss is the one extra lookup in
      // the count + 1 of the next limit.
      EXPECT_EQ(nullptr, headers.find(name(count).c_str())) << label;
      EXPECT_LE(headers.comparisons() - added, static_cast<unsigned long>((count + 1) * perLevel)) << label;
    }
  }
}

// The height of a map's tree: its root is the one node no other node has as
// a child.
size_t sHeight(const vqnHash& table, const std::vector<std::string>& keys) {
  std::set<const vqnHashNode*> nodes, children;
  for (const std::string& key : keys) {
    const vqnHashNode* node = table.lookup(key.c_str());
    if (!node) return 0;
    nodes.insert(node);
    // Null children go into the set as well and do no harm, since nodes holds no null pointer.
    children.insert(node->m_left);
    children.insert(node->m_right);
  }
  std::vector<const vqnHashNode*> level;
  for (const vqnHashNode* node : nodes)
    if (!children.count(node)) level.push_back(node);
  if (level.size() != 1) return 0;
  size_t height = 0;
  // Walks down level by level and counts the levels that hold a node. A root with two children,
  // one of which has a child, gives levels of 1, 2 and 1 nodes and the height 3.
  for (; !level.empty(); ++height) {
    std::vector<const vqnHashNode*> next;
    for (const vqnHashNode* node : level) {
      if (node->m_left) next.push_back(node->m_left);
      if (node->m_right) next.push_back(node->m_right);
    }
    level.swap(next);
  }
  return height;
}

// A reply of 30,000 headers in sorted order, their names in either case:
// the caller's table gets every one, as a tree of logarithmic height (set in
// sorted order, it would be a chain of 30,000, and filling it quadratic).
TEST_F(ClientRaw, ManyHeadersReachTheCallersTableBalanced) {
  const size_t n = 30000;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    char text[32];
    snprintf(text, sizeof text, "%c-%06zu", i % 2 ? 'x' : 'X', i);
    names.push_back(text);
    reply += names.back() + ": " + std::to_string(i) + "\r\n";
  }
  reply += "\r\nok";
  RawServer server({{reply, false}});
  vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
  vqnTypedData response;
  vqnHash headers;
  ASSERT_EQ(aErrNone, client.sendRequest(&response, &headers, nullptr));
  EXPECT_EQ("ok", fwBodyText(response));
  for (size_t i = 0; i < n; ++i) ASSERT_STREQ(std::to_string(i).c_str(), headers.find(names[i].c_str())) << names[i];
  // The reply's own length header is in the table too. If it were left out and sat inside the
  // tree, sHeight could find several roots and give 0.
  names.push_back("Content-Length");
  const size_t height = sHeight(headers, names);
  EXPECT_GT(height, 0u);  // the names are the table's whole content
  // For 30,000 names, 2 log2(30001) + 2 is about 31.7, which the cast cuts to 31 levels.
  EXPECT_LE(height, static_cast<size_t>(2 * std::log2(static_cast<double>(n + 1)) + 2));
  EXPECT_EQ("29999", header(client, headers, "X-029999"));
}

TEST_F(ClientRaw, BrokenRepliesAreErrorsAndCloseTheConnection) {
  // In each case the server keeps its side open, so a connection that is gone afterwards was
  // closed by the client. That matters because, after a reply it cannot frame, the client does not
  // know where the next one would start.
  struct {
    const char* name;
    std::string reply;
    aErr err;
  } cases[] = {
      {"not HTTP", "SSH-2.0-x\r\n\r\n", static_cast<aErr>(32)},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", static_cast<aErr>(32)},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", aErrParse},
      {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", aErrParse},
      {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", aErrParse},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", aErrParse},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", aErrParse},
      {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n", aErrParse},
      {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       aErrParse},
      {"endless header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'x') + "\r\n\r\n", aErrSize},
  };
  for (const auto& c : cases) {
    RawServer server({{c.reply, false}});
    vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
    vqnTypedData response;
    // What the client prints about an error is caught to keep it out of the test's output; its
    // text is not compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.err, client.sendRequest(&response, nullptr, nullptr)) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(client.connected()) << c.name;
  }
}

// Answers one request with the given bytes, then closes and stops
// listening, so that the client cannot renew the connection and waits for
// nothing.
class OneReplyServer {
 public:
  // There is no stop flag: the waits for a connection and for the request are given limits of
  // 10000, so the thread ends by itself and the destructor only has to join it.
  explicit OneReplyServer(std::string reply) : m_reply(std::move(reply)) {
    m_thread = std::thread([this] {
      int fd = m_listener.accept(10000);
      if (fd >= 0) {
        std::string text;
        while (text.find("\r\n\r\n") == std::string::npos) {
          std::string more = fwnet::receive(fd, 1, 10000);
          if (more.empty()) break;
          text += more;
        }
        send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        close(fd);
      }
      // Reached without a connection as well, so the port stops listening on either path.
      m_listener.stop();
    });
  }
  ~OneReplyServer() { m_thread.join(); }
  uint16_t port() const { return m_listener.port; }

 private:
  fwnet::Listener m_listener;
  std::string m_reply;
  std::thread m_thread;
};

// Replies a fuzzer found, and the faults they showed: a status line cut
// short is not read past its end; a length or chunk size the server
// announces reserves nothing until its bytes arrive. Each fails at once.
TEST_F(ClientRaw, RepliesAFuzzerFoundFailCleanly) {
  // Two names are used for the inputs because each runs twice, whole and without its first two
  // bytes. substr(2) throws on a text shorter than two bytes, so a recorded input must have at
  // least that many.
  const std::string statusLine = fuzzInput("http_client-statusline-oob");
  const std::string bigLength = fuzzInput("http_client-bigalloc-timeout");
  // The status code must have exactly three digits, hence the cases with two and four. The chunk
  // size 38D7EA4C68000 is hexadecimal for 1000000000000000, the same amount as in the
  // Content-Length case before it.
  struct {
    const char* name;
    std::string reply;
    aErr err;  // aErrNone: any error
  } cases[] = {
      {"status line ending in its blank", "HTTP/1.1XXXXXXXXXXXXXXXXXXXXXXX \n", static_cast<aErr>(32)},
      {"status code cut short", "HTTP/1.1 20\r\n\r\n", static_cast<aErr>(32)},
      {"status code too long", "HTTP/1.1 2000 OK\r\n\r\n", static_cast<aErr>(32)},
      {"a petabyte announced, three bytes sent", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nabc",
       aErrConnection},
      {"a petabyte chunk announced, three bytes sent",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n38D7EA4C68000\r\nabc", aErrConnection},
      // The fuzzer's inputs as they are, and without the two bytes its
      // harness takes first.
      {"fuzz: status line", statusLine, aErrNone},
      {"fuzz: status line, harness bytes off", statusLine.substr(2), aErrNone},
      {"fuzz: big length", bigLength, aErrNone},
      {"fuzz: big length, harness bytes off", bigLength.substr(2), aErrNone},
  };
  for (const auto& c : cases) {
    OneReplyServer server(c.reply);
    vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
    vqnTypedData response;
    testing::internal::CaptureStderr();
    aErr err = client.sendRequest(&response, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    if (c.err != aErrNone) {
      EXPECT_EQ(c.err, err) << c.name;
    } else {
      EXPECT_NE(aErrNone, err) << c.name;
    }
    EXPECT_FALSE(client.connected()) << c.name;
  }
}

TEST_F(ClientRaw, RequestTextAuthorizationExtraHeadersAndBody) {
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}});
  // With these credentials and true as the last argument, the Authorization header is expected in
  // the first request already, without the server having asked for it.
  vqnHTTPRequest client(url(server.port(), "/p?q=1"), "POST", "user", "pass", true);
  vqnFormData form;
  form.addPart("a", "1");
  form.addPart("b", "x y");
  client.setBody(form.getTypedDataAsURLEncoded());
  client.addReqHeader("X-One", "1");
  client.addReqHeader("X-Two", "2");
  client.setTrace(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(aErrNone, client.sendRequest(nullptr, nullptr, nullptr));
  const std::string trace = testing::internal::GetCapturedStderr();
  client.setTrace(false);
  // The encoded credentials must not show up in the trace, although the first request recorded by
  // the server has to contain them; the trace has asterisks in their place.
  EXPECT_EQ(std::string::npos, trace.find("dXNlcjpwYXNz")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Authorization: Basic ********\r\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("< HTTP/1.1 200 OK")) << trace;

  // Extra headers go with one request only.
  client.setBody(nullptr);
  client.setMethod("GET");
  EXPECT_EQ(aErrNone, client.sendRequest(nullptr, nullptr, nullptr));
  // Credentials longer than one line of base64 stay on one header line.
  client.updateCredentials("a-rather-long-user-name-for-this-test", "and-a-long-password-too");
  EXPECT_EQ(aErrNone, client.sendRequest(nullptr, nullptr, nullptr));

  auto requests = server.requests();
  ASSERT_EQ(3u, requests.size());
  // The body "a=1&b=x+y" has 9 bytes, and the line end sent after it makes the 11 of
  // Content-Length.
  EXPECT_EQ(
      "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TessivarHTTP-client\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\nX-One: 1\r\nX-Two: 2\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\na=1&b=x+y\r\n",
      requests[0].text);
  EXPECT_EQ(
      "GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TessivarHTTP-client\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
      requests[1].text);
  // User name, colon and password make 61 bytes, which base64 turns into 84 characters. Encoders
  // that break lines do so at 64 or 76, and a break here would split the header.
  EXPECT_EQ(
      "GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TessivarHTTP-client\r\n"
      "Authorization: Basic "
      "YS1yYXRoZXItbG9uZy11c2VyLW5hbWUtZm9yLXRoaXMtdGVzdDphbmQtYS1sb25nLXBhc3N3b3JkLXRvbw==\r\n\r\n",
      requests[2].text);
}

TEST_F(ClientRaw, NothingUnsafeIsSent) {
  // One reply is enough: the refused requests must not reach the server, and the count of 1 at the
  // end shows that only the last request did.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}});
  struct {
    const char* name;
    const char* method;
    const char* headerValue;
    const char* bodyType;
  } cases[] = {
      {"header value with CR LF", "GET", "a\r\nX-Injected: 1", nullptr},
      {"header value with LF", "GET", "a\nb", nullptr},
      {"method with a blank", "GET /x", nullptr, nullptr},
      {"method with CR LF", "GET\r\n", nullptr, nullptr},
      {"body type with CR LF", "POST", nullptr, "text/plain\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    vqnHTTPRequest client(url(server.port()), c.method, "", "", false);
    if (c.headerValue) client.addReqHeader("X-Value", c.headerValue);
    if (c.bodyType) {
      vqnTypedData* data = new vqnTypedData;
      data->setData("x", 1, c.bodyType);
      client.setBody(data);
    }
    EXPECT_EQ(aErrParam, client.sendRequest(nullptr, nullptr, nullptr)) << c.name;
    EXPECT_FALSE(client.connected()) << c.name;
  }
  // A refused header does not linger for the next request.
  vqnHTTPRequest client(url(server.port()), "GET", "", "", false);
  client.addReqHeader("X-Value", "a\r\nX-Injected: 1");
  EXPECT_EQ(aErrParam, client.sendRequest(nullptr, nullptr, nullptr));
  // Works on the same client because the refused call has dropped the extra header. Had it been
  // kept, this call would be refused with aErrParam again.
  EXPECT_EQ(aErrNone, client.sendRequest(nullptr, nullptr, nullptr));
  auto requests = server.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TessivarHTTP-client\r\n\r\n", requests[0].text);
}

TEST_F(ClientRaw, HttpsFailsWithoutSendingAnything) {
  // The HTTPS URL below names this plain server's port, so anything the client sent in spite of
  // the error would arrive here and show in stray().
  RawServer server({});
  const std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  vqnHTTPRequest client(https.c_str(), "GET", "", "", false);
  testing::internal::CaptureStderr();
  int status = -1;
  EXPECT_EQ(aErrUnimplemented, client.sendRequest(nullptr, nullptr, &status));
  EXPECT_EQ("Error creating SSL connection: 21", testing::internal::GetCapturedStderr());
  // The status keeps the value it had before the call, as there was no reply to take one from.
  EXPECT_EQ(-1, status);
  // Gives the server's thread time to accept and read, so that the empty text is not just a matter
  // of looking too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ("", server.stray());
}

// Stops the reading once it has seen some progress.
class CancellingClient : public vqnHTTPRequest {
 public:
  using vqnHTTPRequest::vqnHTTPRequest;
  // The nonzero result stops the request, and sendRequest hands the same code back to the caller.
  // The two fields keep the figures of the latest call for the test to look at.
  int update(unsigned long done, unsigned long total) override {
    lastDone = done;
    lastTotal = total;
    return aErrCancel;
  }
  unsigned long lastDone = 0, lastTotal = 0;
};

TEST_F(ClientRaw, ProgressCanStopAStalledBody) {
  // Announces 10 bytes, sends 5 and leaves the connection open. The end of the body never comes,
  // so it is the progress call that gets the client out of its wait.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf.", false}});
  CancellingClient client(url(server.port()), "GET", "", "", false);
  vqnTypedData response;
  EXPECT_EQ(aErrCancel, client.sendRequest(&response, nullptr, nullptr));
  EXPECT_EQ(5u, client.lastDone);
  EXPECT_EQ(10u, client.lastTotal);
  EXPECT_FALSE(client.connected());
}

// Python's http.server, started for each test: HTTP/1.0 closes after each
// reply, HTTP/1.1 keeps the connection.
class PythonPeer {
 public:
  PythonPeer(const std::string& directory, const char* protocol) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy made on its standard
    // output. If the pipe cannot be made, the port stays 0, which the test checks for.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = KORVANE_HTTP_PEER;
    const char* argv[] = {KORVANE_PYTHON3, script.c_str(), directory.c_str(), protocol, nullptr};
    // A failed start sets the process number to -1, which the destructor tests. Without that test
    // kill(-1, ...) would signal every process the user may signal.
    if (posix_spawn(&m_pid, KORVANE_PYTHON3, &actions, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before reading: while it is open, a child that dies
    // without printing its port would not end the pipe.
    close(out[1]);
    std::string line;
    while (line.find('\n') == std::string::npos) {
      std::string more = fwnet::receive(out[0], 1, 10000);
      if (more.empty()) break;
      line += more;
    }
    close(out[0]);
    // The child prints its port on the first line. An empty or unreadable line gives 0 through
    // atoi.
    m_port = static_cast<uint16_t>(atoi(line.c_str()));
  }
  ~PythonPeer() {
    if (m_pid <= 0) return;
    // The signal alone would leave a zombie process; waitpid collects it before the next peer is
    // started.
    kill(m_pid, SIGTERM);
    int status;
    waitpid(m_pid, &status, 0);
  }
  uint16_t port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  uint16_t m_port = 0;
};

class ClientPython : public FwSandbox {};

TEST_F(ClientPython, FilesFormsAndErrorsOverBothProtocols) {
  if (access(KORVANE_PYTHON3, X_OK) != 0) GTEST_SKIP() << KORVANE_PYTHON3 " is not installed";
  std::string file;
  // As 7 is odd, the low byte runs through all 256 values before it repeats, so the file holds
  // zero bytes and line ends that careless text handling would change.
  for (int i = 0; i < 70000; ++i) file += static_cast<char>((i * 7) & 0xFF);
  writeFile("data.bin", file);
  const std::string dir = root + "/work";
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end. The CR LF and two hyphens resemble the start of a multipart boundary inside the data.
  const std::string binary("\x00\x01\xFF\r\n--x", 8);

  for (const char* protocol : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(protocol);
    PythonPeer peer(dir, protocol);
    ASSERT_NE(0, peer.port());
    vqnHTTPRequest client(url(peer.port(), "/data.bin"), "GET", "", "", false);
    vqnTypedData response;
    vqnHash headers;
    int status = 0;
    ASSERT_EQ(aErrNone, client.sendRequest(&response, &headers, &status));
    EXPECT_EQ(200, status);
    // Compared with == so that a failure prints the short message and not two texts of 70,000
    // bytes.
    EXPECT_TRUE(file == fwBodyText(response)) << "the file came back changed";
    EXPECT_STREQ("application/octet-stream", response.type().c_str());
    EXPECT_EQ("70000", header(client, headers, "Content-Length"));

    client.setURL(url(peer.port(), "/missing.txt"));
    // A 404 is a complete reply, so the call succeeds and the failure shows in the status alone.
    EXPECT_EQ(aErrNone, client.sendRequest(&response, nullptr, &status));
    EXPECT_EQ(404, status);

    client.setURL(url(peer.port(), "/form"));
    client.setMethod("POST");
    vqnFormData form;
    form.addPart("name", "a b&c=d");
    form.addPart("file", "f.bin", binary.data(), binary.size(), "application/octet-stream");
    client.setBody(form.getTypedDataAsMultipart());
    ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, &status));
    EXPECT_EQ(200, status);
    // The peer answers with name, file name, type and the content in hexadecimal for each part. "a
    // b&c=d" comes back as 61 20 62 26 63 3d 64, and the 8 binary bytes as 00 01 ff 0d 0a 2d 2d
    // 78.
    EXPECT_EQ("name;;text/plain=6120622663" "3d64\nfile;f.bin;application/octet-stream=0001ff0d0a2d2d78\n",
              fwBodyText(response));
    vqnFormData text;
    text.addPart("q", "x+y %");
    text.addPart("n", "7");
    client.setBody(text.getTypedDataAsURLEncoded());
    ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, &status));
    EXPECT_EQ("q=x+y %\nn=7\n", fwBodyText(response));
    EXPECT_EQ(std::string(protocol) == "HTTP/1.1", client.connected());
  }
}

// The library's own server: it answers with the path and the parameters.
class FormServer : public vqnHTTPServer {
 public:
  using vqnHTTPServer::vqnHTTPServer;
  // stop() is called while this class is still whole. Once this destructor has ended, a virtual
  // call from a request would go to the base class's handler.
  ~FormServer() override { stop(); }
  void handleHTTPRequest(const char* uri, request& r) override {
    std::string text = uri;
    for (const char* name : {"a", "b"})
      if (r.param(name)) text += std::string(" ") + name + "=" + r.param(name);
    // The text begins with the URI, so position 0 means that the path starts with "/nolength".
    // This branch writes its own header and leaves replyHeader out, since that is given the size.
    if (text.find("/nolength") == 0) {
      // Header and body in one piece: the client ends such a body after
      // ~55 ms without a byte, which a loaded machine could put between two.
      r.owner().closeAfterReply();
      text = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n" + text;
    } else {
      r.replyHeader(200, 0, static_cast<unsigned>(text.size()), false);
    }
    r.reply(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  }
};

using ClientOwnServer = FwHTTPServerTest;

TEST_F(ClientOwnServer, QueriesFormsKeepAliveAndAReplyWithoutLength) {
  // Port 0 lets the system choose a free port, which server->port() then gives for the URL.
  startServer(new FormServer(lib, INADDR_LOOPBACK, 0, 4));
  vqnHTTPRequest client(url(server->port(), "/q.html?a=1&b=x+y"), "GET", "", "", false);
  vqnTypedData response;
  vqnHash headers;
  int status = 0;
  ASSERT_EQ(aErrNone, client.sendRequest(&response, &headers, &status));
  EXPECT_EQ(200, status);
  EXPECT_EQ("/q.html a=1 b=x y", fwBodyText(response));
  EXPECT_STREQ("text/html", response.type().c_str());
  EXPECT_EQ("keep-alive", header(client, headers, "Connection"));
  EXPECT_TRUE(client.connected());

  client.setURL(url(server->port(), "/post"));
  client.setMethod("POST");
  vqnFormData form;
  form.addPart("a", "&= x");
  form.addPart("b", "2");
  client.setBody(form.getTypedDataAsURLEncoded());
  // The body is set once and sent three times, so sendRequest must neither use it up nor lose the
  // connection between the calls.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, &status));
    EXPECT_EQ("/post a=&= x b=2", fwBodyText(response));
    EXPECT_TRUE(client.connected());
  }

  // Without a length the server closes, and the body ends there.
  client.setURL(url(server->port(), "/nolength"));
  client.setMethod("GET");
  client.setBody(nullptr);
  ASSERT_EQ(aErrNone, client.sendRequest(&response, &headers, &status));
  EXPECT_EQ("/nolength", fwBodyText(response));
  EXPECT_FALSE(client.connected());
}

TEST_F(ClientOwnServer, TheDefaultHandler) {
  startServer(new vqnHTTPServer(lib, INADDR_LOOPBACK, 0, 4));
  vqnHTTPRequest client(url(server->port()), "GET", "", "", false);
  vqnTypedData response;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(aErrNone, client.sendRequest(&response, nullptr, nullptr));
    const std::string text = fwBodyText(response);
    // The default answer is "foo " and 8 more characters, which are left unchecked.
    EXPECT_EQ(12u, text.size());
    EXPECT_EQ("foo ", text.substr(0, 4));
  }
}

}  // namespace
