// The server's request object and what every request can send: the reply
// header, a redirect, and raw bytes on the connection's own thread. A reply
// header waits for the bytes that follow it, so that both leave together.
// The header of a reply ends at its first empty line (a line feed, an
// optional carriage return and a line feed): a reply to HEAD ends there.

#include <stdio.h>
#include <string.h>

#include <string>

#include "vqnHTTPServerInternal.h"

namespace {

const aHTTPRequestCallbacks kCallbacks = {http::setURI, http::setMimeType, http::setParam, http::handleRequest};

http* sSelf(const void* ref) { return static_cast<http*>(const_cast<void*>(ref)); }

// Whether the calling thread is the connection's own; prints the refusal.
bool sOwnThread(const vqnHTTPServer::connection& c) {
  if (c.thread() && c.thread()->isThreadContext()) return true;
  printf("thread error\n");
  return false;
}

}  // namespace

unsigned int httpHeadBytes(unsigned char* state, const unsigned char* data, unsigned int length) {
  // 0: within a line; 1: after a line feed; 2: after a line feed and a
  // carriage return; 3: the header has ended.
  enum : unsigned char { kInLine, kLineStart, kLineStartCR, kEnded };
  unsigned int n = 0;
  while (n < length && *state != kEnded) {
    const unsigned char c = data[n++];
    if (c == '\n') {
      *state = *state == kInLine ? kLineStart : kEnded;
    } else if (c == '\r' && *state == kLineStart) {
      *state = kLineStartCR;
    } else {
      *state = kInLine;
    }
  }
  return n;
}

vqnHTTPServer::request::~request() {}

int vqnHTTPServer::request::reply(const unsigned char* data, unsigned int length) {
  if (!sOwnThread(m_connection)) return -1;
  return m_connection.send(data, length);
}

int vqnHTTPServer::request::replyHeader(unsigned int status, aMimeType kind, unsigned int contentLength, bool close) {
  if (!sOwnThread(m_connection)) return -1;
  // Without a length the client can only frame the body by the close.
  // Nor can it keep a connection that the client asked to close.
  if (contentLength == 0 || m_connection.closesAfterReply()) close = true;
  if (close) m_connection.closeAfterReply();
  const char* type = kind <= 3 ? aHTTPMimeTypes[kind].type : "application/octet-stream";
  char length[48] = "";
  if (contentLength) snprintf(length, sizeof length, "Content-Length: %u\r\n", contentLength);
  char header[256];
  int n = snprintf(header, sizeof header, "HTTP/1.1 %u OK\r\nConnection: %s\r\nContent-Type: %s\r\n%s\r\n", status,
                   close ? "close" : "keep-alive", type, length);
  // Held until the body follows, so that both leave in one send.
  m_connection.holdHeader(header, static_cast<unsigned int>(n));
  return n;
}

int vqnHTTPServer::request::redirect(const unsigned char* location) {
  if (!sOwnThread(m_connection)) return -1;
  const char* text = reinterpret_cast<const char*>(location);
  // A line break would let the location add headers of its own.
  if (strpbrk(text, "\r\n")) {
    printf("redirect location refused\n");
    return -1;
  }
  m_connection.closeAfterReply();
  std::string header = std::string("HTTP/1.1 302 Found\r\nLocation: ") + text +
                       "\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n";
  m_connection.holdHeader(header.data(), static_cast<unsigned int>(header.size()));
  const unsigned char blank = ' ';
  return reply(&blank, 1) < 0 ? -1 : static_cast<int>(header.size()) + 1;
}

http::http(vqnHTTPServer::connection& c) : request(c), m_kind(0) {
  aHTTPRequest_Initialize(&m_state, &kCallbacks, this);
}

http::~http() {}

int http::addData(const unsigned char* data, unsigned int length) {
  uint32_t used = 0;
  int result = aHTTPRequest_AddBytes(&m_state, data, length, &used);
  return result < 0 ? -1 : static_cast<int>(used);
}

const char* http::param(const char* name) { return m_params.find(name); }

int http::intParam(const char* name) {
  const char* value = param(name);
  int n = 0;
  if (!value || sscanf(value, "%d", &n) != 1) return 0;
  return n;
}

float http::floatParam(const char* name) {
  const char* value = param(name);
  float f = 0;
  if (!value || sscanf(value, "%f", &f) != 1) return 0;
  return f;
}

void http::setURI(const char* path, const void* ref) { sSelf(ref)->m_path = path; }

void http::setMimeType(unsigned char kind, const void* ref) { sSelf(ref)->m_kind = kind; }

void http::setParam(const char* name, const char* value, const void* ref) { sSelf(ref)->m_params.set(name, value); }

void http::handleRequest(const void* ref) {
  http* self = sSelf(ref);
  self->m_connection.handleRequest(self->m_path.c_str(), *self);
}
