// The HTTP client: URL, request header, status line, response headers and
// the body by Content-Length, by chunks or by the end of the data.
//
// Text from outside (URL, method, headers) never carries a line break into
// the request, and the lengths a server sends are read strictly: a bad one
// is an error, not a huge or negative number.

#include "aKorvane2/vqnHTTPRequest.h"

#include <stdio.h>
#include <stdlib.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aKorvane2/aStreamDevice.h"
#include "aKorvane2/vqnException.h"
#include "aIOInternal.h"
#include "vqnHTTPHeaders.h"

namespace {

constexpr aErr aErrBadReply = static_cast<aErr>(32);  // a reply that is not HTTP
const unsigned long kLineWaitMS = 15000;
const unsigned int kBodyWaitMS = 200;      // longest single wait within a framed body
const unsigned int kToCloseWaitMS = 10;    // a body without length ends after ~55 ms of silence
const unsigned long kToCloseBlock = 100;
const size_t kLineLimit = 64 * 1024;       // one status, header or chunk-size line
const size_t kHeaderLimit = 1024 * 1024;   // the whole header section
const unsigned long long kFirstStep = 64 * 1024;  // the first growth of a framed body
const char kAgent[] = "TessivarHTTP-client";

uint64_t sNowMS() { return sMonotonicUS() / 1000; }

// True when the text holds a control character (or a blank, unless allowed).
bool sUnsafe(const char* text, bool blankAllowed) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 && !(blankAllowed && *p == '\t')) return true;
    if (*p == 0x7F || (*p == ' ' && !blankAllowed)) return true;
  }
  return false;
}

// Decimal or hexadecimal digits only, without overflow.
bool sParseNumber(const char* text, unsigned base, unsigned long long limit, unsigned long long* out) {
  unsigned long long value = 0;
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      return false;
    if (value > (limit - static_cast<unsigned>(digit)) / base) return false;
    value = value * base + static_cast<unsigned>(digit);
  }
  *out = value;
  return true;
}

struct HeaderSearch {
  const char* name;
  const char* key;
};

bool sMatchName(const char* key, const char*, void* reference) {
  HeaderSearch* search = static_cast<HeaderSearch*>(reference);
  if (strcasecmp(key, search->name) != 0) return true;
  search->key = key;
  return false;
}

// The node of a header whatever the case of its name (the exact name first).
vqnHashNode* sFindHeader(vqnHash& headers, const char* name) {
  if (vqnHashNode* node = headers.lookup(name)) return node;
  HeaderSearch search = {name, nullptr};
  headers.traverse(sMatchName, &search);
  return search.key ? headers.lookup(search.key) : nullptr;
}

using HeaderEntry = std::pair<const std::string*, const std::string*>;

// Sets the entries [from, to) of a strcmp-sorted run, the middle one first
// and then each half alike: the caller's unbalanced tree gets them as a
// balanced one, whatever order they came in.
void sSetBalanced(vqnHash& table, const std::vector<HeaderEntry>& entries, size_t from, size_t to) {
  if (from >= to) return;
  const size_t middle = from + (to - from) / 2;
  table.set(entries[middle].first->c_str(), entries[middle].second->c_str());
  sSetBalanced(table, entries, from, middle);
  sSetBalanced(table, entries, middle + 1, to);
}

// The reply's headers into the caller's table, names as sent.
void sCopyHeaders(const httpHeaders& headers, vqnHash& table) {
  std::vector<HeaderEntry> entries;
  entries.reserve(headers.count());
  headers.each([&](const std::string& name, const std::string& value) { entries.emplace_back(&name, &value); });
  std::sort(entries.begin(), entries.end(),
            [](const HeaderEntry& a, const HeaderEntry& b) { return strcmp(a.first->c_str(), b.first->c_str()) < 0; });
  sSetBalanced(table, entries, 0, entries.size());
}

// Whether a comma-separated header value lists the token (any case).
bool sHasToken(const char* value, const char* token) {
  const size_t n = strlen(token);
  const char* p = value;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - p) == n && strncasecmp(p, token, n) == 0) return true;
    p = end;
  }
  return false;
}

}  // namespace

// The headers of the reply being read.
struct vqnHTTPRequest::Headers : httpHeaders {};

// A growing block of received body bytes, ended by a 0 byte.
struct vqnHTTPRequest::Body {
  ~Body() { free(data); }
  bool reserve(unsigned long long more) {
    if (more > SIZE_MAX - 1 - size) return false;
    const size_t needed = size + static_cast<size_t>(more) + 1;
    if (needed <= capacity) return true;
    unsigned char* grown = static_cast<unsigned char*>(realloc(data, needed));
    if (!grown) return false;
    data = grown;
    capacity = needed;
    return true;
  }
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// Where a body's reading stands: the last progress report, the bytes
// read before this piece and the whole expected.
struct vqnHTTPRequest::Progress {
  uint64_t last;
  unsigned long before;
  unsigned long total;
};

vqnHTTPRequest::vqnHTTPRequest()
    : m_lib(nullptr),
      m_connection(nullptr),
      m_socket(nullptr),
      m_completed(false),
      m_useSSL(false),
      m_sendAuthorization(false),
      m_trace(false),
      m_port(0),
      m_address(0),
      m_progressInterval(30),
      m_method("GET"),
      m_body(nullptr),
      m_peerInfo(),
      m_issuerInfo(),
      m_status(0),
      m_bodyToClose(false) {
  aErr err = aErrNone;
  if (aIO_GetLibRef(&m_lib, &err) != 0) throw vqnException(err, "Getting aIOLib ref");
}

vqnHTTPRequest::vqnHTTPRequest(const vqnString& url, const char* method, const char* user, const char* password,
                               bool sendAuthorization)
    : vqnHTTPRequest() {
  m_userAgent = kAgent;
  m_method = method ? method : "GET";
  m_sendAuthorization = sendAuthorization;
  aErr err = aErrNone;
  // The destructor releases the reference (the delegated constructor has
  // completed the object).
  if (parseURL(url, &err) != 0) throw vqnException(err, "Parsing Inet address");
  updateCredentials(user, password);
}

vqnHTTPRequest::~vqnHTTPRequest() {
  // A destructor must not throw: clean-up failures are dropped here.
  if (m_connection) aStream_Destroy(m_lib, m_connection, nullptr);
  if (m_socket && m_socket != m_connection) aStream_Destroy(m_lib, m_socket, nullptr);
  aIO_ReleaseLibRef(m_lib, nullptr);
  delete m_body;
}

int vqnHTTPRequest::update(unsigned long, unsigned long) { return 0; }

void vqnHTTPRequest::closeConnection() {
  aErr err = aErrNone;
  aStreamRef connection = m_connection;
  aStreamRef socket = m_socket != m_connection ? m_socket : nullptr;
  m_connection = nullptr;
  m_socket = nullptr;
  if (connection && aStream_Destroy(m_lib, connection, &err) != 0)
    throw vqnException(err, "cleaning up connection stream");
  if (socket && aStream_Destroy(m_lib, socket, &err) != 0) throw vqnException(err, "cleaning up socket stream");
}

void vqnHTTPRequest::setURL(const vqnString& url) {
  closeConnection();
  m_completed = false;
  aErr err = aErrNone;
  if (parseURL(url, &err) != 0) throw vqnException(err, "Parsing Inet address");
}

int vqnHTTPRequest::parseURL(const vqnString& url, aErr* err) {
  aErr result = aErrNone;
  const char* text = url.c_str();
  unsigned long long port = 80;
  bool ssl = false;
  if (strncmp(text, "http://", 7) == 0) {
    text += 7;
  } else if (strncmp(text, "https://", 8) == 0) {
    text += 8;
    port = 443;
    ssl = true;
  } else {
    result = aErrParam;
  }
  // Blanks and control characters would change the request line.
  if (result == aErrNone && sUnsafe(text, false)) result = aErrParam;

  vqnString host, path("/");
  if (result == aErrNone) {
    const char* slash = strchr(text, '/');
    host = std::string(text, slash ? static_cast<size_t>(slash - text) : strlen(text)).c_str();
    if (slash) path = slash[1] == '/' ? slash + 1 : slash;
    const char* colon = strchr(host.c_str(), ':');
    if (colon) {
      if (!sParseNumber(colon + 1, 10, 65535, &port) || port == 0) result = aErrParam;
      host.setLength(static_cast<unsigned long>(colon - host.c_str()));
      if (port == 443) ssl = true;
    }
    if (result == aErrNone && host.length() == 0) result = aErrParam;
  }
  uint32_t address = 0;
  if (result == aErrNone) aIO_GetNamedHostIP4Address(m_lib, address, host, &result);
  if (result == aErrNone) {
    m_host = host;
    m_path = path;
    m_port = static_cast<unsigned short>(port);
    m_useSSL = ssl;
    m_address = address;
  }
  if (err) *err = result;
  return result != aErrNone;
}

void vqnHTTPRequest::updateCredentials(const vqnString& user, const vqnString& password) {
  if (user.length() == 0) return;
  vqnString pair;
  pair.format("%s:%s", user.c_str(), password.c_str());
  aErr err = aErrNone;
  base64Write(m_credentials, pair, &err);
  // The encoder breaks long lines; a header value holds one line.
  m_credentials.replace("\r", "", false);
  m_credentials.replace("\n", "", false);
}

void vqnHTTPRequest::base64Write(vqnString& out, const vqnString& in, aErr* err) {
  aErr result = aErrNone;
  aStreamRef input = nullptr, buffer = nullptr, filter = nullptr;
  out = "";
  if (aStream_CreateMemory(m_lib, const_cast<char*>(in.c_str()), in.length(), &input, &result) == 0 &&
      aStreamBuffer_Create(m_lib, 50, &buffer, &result) == 0 &&
      aStream_CreateBase64Filter(m_lib, buffer, aFilterWrite, &filter, &result) == 0) {
    aStream_Flush(m_lib, input, filter, &result);
    aErr closing = aErrNone;
    aStream_Destroy(m_lib, filter, &closing);  // writes the last group
    filter = nullptr;
    if (result == aErrNone) result = closing;
    size_t count = 0;
    const void* data = nullptr;
    if (result == aErrNone && aStreamBuffer_Get(m_lib, buffer, &count, &data, &result) == 0)
      out = std::string(static_cast<const char*>(data), count).c_str();
  }
  if (filter) aStream_Destroy(m_lib, filter, nullptr);
  if (buffer) aStream_Destroy(m_lib, buffer, nullptr);
  if (input) aStream_Destroy(m_lib, input, nullptr);
  if (err) *err = result;
}

void vqnHTTPRequest::addReqHeader(const vqnString& name, const vqnString& value) {
  vqnString* line = new vqnString;
  line->format("%s: %s", name.c_str(), value.c_str());
  m_extraHeaders.toBack(line);
}

aErr vqnHTTPRequest::getHeaderVal(vqnString& out, const char* name, vqnHash* headers) {
  vqnHashNode* node = headers && name ? sFindHeader(*headers, name) : nullptr;
  if (!node) return aErrNotFound;
  out = node->m_value;
  return aErrNone;
}

void vqnHTTPRequest::setBody(vqnTypedData* body) {
  if (body == m_body) return;
  delete m_body;
  m_body = body;
}

void vqnHTTPRequest::getSSLInfo(aSSLInfoStruct& peer, aSSLInfoStruct& issuer) {
  if (!m_completed) return;
  peer = m_peerInfo;
  issuer = m_issuerInfo;
}

void vqnHTTPRequest::showSSLInfo(const vqnString& label, const aSSLInfoStruct* info) {
  if (!info) return;
  fprintf(stderr, "  %s\n", label.c_str());
  fprintf(stderr, "    organization: %s\n", info->organization);
  fprintf(stderr, "    unit: %s\n", info->unit);
  fprintf(stderr, "    name: %s\n", info->name);
  fprintf(stderr, "    email: %s\n", info->email);
}

aErr vqnHTTPRequest::openConnection() {
  aErr err = aErrNone;
  aStreamRef socket = nullptr;
  if (aStream_CreateSocket(m_lib, m_address, m_port, 0, &socket, &err) != 0) return err;
  if (!m_useSSL) {
    m_connection = m_socket = socket;
    return aErrNone;
  }
  aStreamRef secure = nullptr;
  if (aStream_CreateSSLFilter(m_lib, socket, &m_peerInfo, &m_issuerInfo, &secure, &err) != 0) {
    aStream_Destroy(m_lib, socket, nullptr);
    fprintf(stderr, "Error creating SSL connection: %d", err);
    return err;
  }
  m_socket = socket;
  m_connection = secure;
  if (m_trace) {
    fprintf(stderr, "\nUlmfetch using SSL with certificate:\n");
    showSSLInfo("subject", &m_peerInfo);
    showSSLInfo("issuer", &m_issuerInfo);
  }
  return aErrNone;
}

// A kept connection that the server closed while it was idle would take the
// request and never answer it. A read finds that out (the socket stream then
// connects anew); anything the server sent unasked, or a failed renewal,
// closes it, and the request opens a fresh one.
void vqnHTTPRequest::reviveConnection() {
  unsigned char byte = 0;
  aErr err = aErrNone;
  aStream_Read(m_lib, m_connection, &byte, 1, &err);
  if (err != aErrNotReady) closeConnection();
}

// The request header, and the same text with the credentials masked for the
// trace. Extra headers go with this request only, also when it fails.
aErr vqnHTTPRequest::buildHeader(vqnString& header, vqnString& traced) {
  aErr err = aErrNone;
  if (m_method.length() == 0 || sUnsafe(m_method.c_str(), false) || sUnsafe(m_path.c_str(), false) ||
      sUnsafe(m_userAgent.c_str(), true))
    err = aErrParam;
  vqnString line;
  header.format("%s %s HTTP/1.1\r\n", m_method.c_str(), m_path.c_str());
  header += line.format("Host: %s\r\n", m_host.c_str());
  header += line.format("User-Agent: %s\r\n", m_userAgent.c_str());
  traced = header;
  if (m_sendAuthorization) {
    header += line.format("Authorization: Basic %s\r\n", m_credentials.c_str());
    traced += "Authorization: Basic ********\r\n";
  }
  while (vqnString* extra = m_extraHeaders.removeHead()) {
    if (sUnsafe(extra->c_str(), true)) err = aErrParam;
    line.format("%s\r\n", extra->c_str());
    header += line;
    traced += line;
    delete extra;
  }
  void* data = nullptr;
  unsigned long size = 0;
  if (m_body) m_body->getData(&data, &size);
  if (size) {
    if (sUnsafe(m_body->type().c_str(), true)) err = aErrParam;
    line.format("Content-Type: %s\r\n", m_body->type().c_str());
    header += line;
    traced += line;
    char length[48];
    snprintf(length, sizeof length, "Content-Length: %lu\r\n", size);
    line = length;
    header += line;
    traced += line;
  }
  header += "\r\n";
  traced += "\r\n";
  return err;
}

aErr vqnHTTPRequest::sendRequest(vqnTypedData* response, vqnHash* responseHeaders, int* status) {
  m_completed = false;
  m_status = 0;
  m_bodyToClose = false;
  if (m_host.length() == 0) return aErrParam;
  vqnString header, traced;
  aErr err = buildHeader(header, traced);
  if (err != aErrNone) return err;  // nothing unsafe is sent
  if (m_connection) reviveConnection();
  if (!m_connection && (err = openConnection()) != aErrNone) return err;

  aStream_Write(m_lib, m_connection, header.c_str(), header.length(), &err);
  if (m_trace) fprintf(stderr, "> %s Res: %d\n", traced.c_str(), err);
  if (err != aErrNone) {
    fprintf(stderr, "Error writing headers %d\n", err);
  } else if (m_body) {
    void* data = nullptr;
    unsigned long size = 0;
    m_body->getData(&data, &size);
    if (size && aStream_Write(m_lib, m_connection, data, size, &err) != 0) fprintf(stderr, "Error writing %d\n", err);
  }

  // The response is read in any case.
  vqnString statusLine;
  aErr readErr = aErrNone;
  readLine(m_connection, statusLine, kLineWaitMS, &readErr);
  if (readErr == aErrNone && statusLine.length()) {
    if (!statusLine.startsWith("HTTP/1.")) {
      fprintf(stderr, "Line: (%s)\n", statusLine.c_str());
      readErr = aErrBadReply;
    } else {
      // The code: three digits after the first blank, then a blank or the end.
      const char* word = strchr(statusLine.c_str(), ' ');
      unsigned long long code = 0;
      char digits[4] = {0};
      const size_t after = word ? strlen(word + 1) : 0;
      if (after >= 3) memcpy(digits, word + 1, 3);
      if (after < 3 || (after > 3 && word[4] != ' ') || !sParseNumber(digits, 10, 999, &code))
        readErr = aErrBadReply;
      m_status = static_cast<int>(code);
    }
  }
  // This response's own headers frame its body, whatever the caller's table
  // held before; the caller's table gets them afterwards.
  Headers headers;
  if (readErr == aErrNone && (readErr = readHeaders(headers)) != aErrNone)
    fprintf(stderr, "Error reading headers %d", readErr);
  if (readErr == aErrNone) {
    const std::string* type = headers.find("Content-Type");
    const std::string* coding = headers.find("Transfer-Encoding");
    const std::string* length = headers.find("Content-Length");
    readErr = assembleBody(response, type ? type->c_str() : nullptr, coding ? coding->c_str() : nullptr,
                           length ? length->c_str() : nullptr);
    if (readErr != aErrNone) fprintf(stderr, "Error assembling content %d", readErr);
  }
  if (err == aErrNone) err = readErr;
  if (responseHeaders) sCopyHeaders(headers, *responseHeaders);

  if (err != aErrNone || !keepsConnection(statusLine, headers)) closeConnection();
  if (err == aErrNone) m_completed = true;
  if (status) *status = m_status;
  return err;
}

// The connection stays for the next request unless the server ends it: it
// says close, answers as HTTP/1.0 without keep-alive, or framed the body by
// closing.
bool vqnHTTPRequest::keepsConnection(const vqnString& statusLine, const Headers& headers) const {
  if (m_bodyToClose) return false;
  const std::string* connection = headers.find("Connection");
  if (connection && sHasToken(connection->c_str(), "close")) return false;
  if (statusLine.startsWith("HTTP/1.0")) return connection && sHasToken(connection->c_str(), "keep-alive");
  return true;
}

aErr vqnHTTPRequest::readLine(void* stream, vqnString& line, unsigned long timeoutMs, aErr* err) {
  aStreamRef source = static_cast<aStreamRef>(stream);
  aErr result = aErrNone;
  line = "";
  const uint64_t deadline = sNowMS() + timeoutMs;
  std::string text;
  for (;;) {
    unsigned char byte = 0;
    aErr got = aErrNone;
    aStream_Read(m_lib, source, &byte, 1, &got);
    if (got == aErrNone) {
      if (byte == '\n') break;
      if (byte == '\r') continue;
      if (text.size() >= kLineLimit) {
        result = aErrSize;
        break;
      }
      text += static_cast<char>(byte);
    } else if (got == aErrNotReady) {
      if (sNowMS() >= deadline) {
        result = aErrTimeout;
        break;
      }
      aIO_MSSleep(m_lib, 1, nullptr);
    } else {
      result = got;
      break;
    }
  }
  line = text.c_str();
  if (m_trace) fprintf(stderr, "< %s\n", line.c_str());
  if (err) *err = result;
  return result;
}

aErr vqnHTTPRequest::writeLine(void* stream, const vqnString& line, aErr* err) {
  aErr result = aErrNone;
  vqnString text(line);
  text += "\r\n";
  aStream_Write(m_lib, static_cast<aStreamRef>(stream), text.c_str(), text.length(), &result);
  if (m_trace) fprintf(stderr, "> %s Res: %d\n", line.c_str(), result);
  if (err) *err = result;
  return result;
}

unsigned long vqnHTTPRequest::readBytes(void* stream, unsigned long count, unsigned char* buffer, aErr* err,
                                        unsigned int maxWait) {
  Progress progress = {sNowMS(), 0, count};
  return readCounted(stream, count, buffer, err, maxWait, progress);
}

// readBytes, with the progress reported within a larger whole.
unsigned long vqnHTTPRequest::readCounted(void* stream, unsigned long count, unsigned char* buffer, aErr* err,
                                          unsigned int maxWait, Progress& progress) {
  aStreamRef source = static_cast<aStreamRef>(stream);
  aErr result = aErrNone;
  unsigned long done = 0;
  unsigned int wait = 1;
  while (done < count) {
    aErr got = aErrNone;
    aStream_Read(m_lib, source, buffer + done, 1, &got);
    if (got == aErrNone) {
      ++done;
      if (wait > 1) --wait;
    } else if (got == aErrNotReady) {
      if (wait > maxWait) {
        result = aErrNotReady;
        break;
      }
      aIO_MSSleep(m_lib, wait++, nullptr);
    } else {
      result = got;
      break;
    }
    const uint64_t now = sNowMS();
    if (now - progress.last >= m_progressInterval) {
      progress.last = now;
      if (int stop = update(progress.before + done, progress.total)) {
        result = static_cast<aErr>(stop);
        break;
      }
    }
  }
  if (err) *err = result;
  return done;
}

// Reads count bytes of a framed body onto its end. The body grows as the
// bytes arrive, never by more than it holds already (or a first step), so
// that a length the server announces but does not send costs nothing.
aErr vqnHTTPRequest::readGrowing(Body& body, unsigned long count) {
  Progress progress = {sNowMS(), 0, count};
  while (progress.before < count) {
    const unsigned long long grown = std::max<unsigned long long>(kFirstStep, body.size);
    const unsigned long step = static_cast<unsigned long>(std::min<unsigned long long>(count - progress.before, grown));
    if (!body.reserve(step)) return aErrMemory;
    aErr err = aErrNone;
    const unsigned long got = readCounted(m_connection, step, body.data + body.size, &err, kBodyWaitMS, progress);
    body.size += got;
    progress.before += got;
    if (err != aErrNone) return err;
  }
  return aErrNone;
}

// The header lines up to the empty line, into the reply's table; a repeated
// header (its name in any case) keeps all its values.
aErr vqnHTTPRequest::readHeaders(Headers& headers) {
  vqnString line;
  size_t total = 0;
  for (;;) {
    aErr err = aErrNone;
    if (readLine(m_connection, line, kLineWaitMS, &err) != aErrNone) return err;
    total += line.length() + 2;
    if (total > kHeaderLimit) return aErrSize;
    if (headers.line(line.c_str())) return aErrNone;
  }
}

aErr vqnHTTPRequest::readRespHeaders(vqnHash* headers) {
  Headers read;
  const aErr err = readHeaders(read);
  if (headers) sCopyHeaders(read, *headers);
  return err;
}

aErr vqnHTTPRequest::assembleContent(vqnTypedData* response, vqnHash* headers) {
  vqnString type, coding, length;
  const bool typed = getHeaderVal(type, "Content-Type", headers) == aErrNone;
  const bool coded = getHeaderVal(coding, "Transfer-Encoding", headers) == aErrNone;
  const bool sized = getHeaderVal(length, "Content-Length", headers) == aErrNone;
  return assembleBody(response, typed ? type.c_str() : nullptr, coded ? coding.c_str() : nullptr,
                      sized ? length.c_str() : nullptr);
}

// The body after the headers, framed as their values say (null: no such
// header).
aErr vqnHTTPRequest::assembleBody(vqnTypedData* response, const char* type, const char* coding, const char* length) {
  vqnTypedData discarded;
  vqnTypedData* target = response ? response : &discarded;
  const vqnString contentType(type ? type : "application/octet-stream");
  target->setData("", 0, contentType);
  // Replies that never carry a body, whatever their headers say.
  if (strcasecmp(m_method.c_str(), "HEAD") == 0 || m_status / 100 == 1 || m_status == 204 || m_status == 304) {
    return aErrNone;
  }
  if (coding && sHasToken(coding, "chunked")) return getChunked(target);
  Body body;
  aErr err = aErrNone;
  if (length) {
    unsigned long long size = 0;
    if (!sParseNumber(length, 10, ULONG_MAX, &size)) return aErrParse;
    if ((err = readGrowing(body, static_cast<unsigned long>(size))) != aErrNone) return err;
  } else {
    // Framed by the end of the data: read until the server closes or
    // stays silent.
    for (;;) {
      if (!body.reserve(kToCloseBlock)) return aErrMemory;
      body.size += readBytes(m_connection, kToCloseBlock, body.data + body.size, &err, kToCloseWaitMS);
      if (err != aErrNone) break;
    }
    m_bodyToClose = true;
  }
  if (body.data) body.data[body.size] = 0;
  target->adoptData(body.data, body.size, contentType);
  body.data = nullptr;
  return aErrNone;
}

aErr vqnHTTPRequest::getChunked(vqnTypedData* response) {
  Body body;
  vqnString line;
  aErr err = aErrNone;
  for (;;) {
    if (readLine(m_connection, line, kLineWaitMS, &err) != aErrNone) return err;
    line.keepTo(';', false);
    line.trim();
    unsigned long long size = 0;
    if (!sParseNumber(line.c_str(), 16, ULONG_MAX, &size)) return aErrParse;
    if (size == 0) break;
    if ((err = readGrowing(body, static_cast<unsigned long>(size))) != aErrNone) return err;
    // The chunk's own line end.
    if (readLine(m_connection, line, kLineWaitMS, &err) != aErrNone) return err;
    if (line.length()) return aErrParse;
  }
  // Trailer lines up to the empty line that ends the message.
  size_t total = 0;
  do {
    if (readLine(m_connection, line, kLineWaitMS, &err) != aErrNone) return err;
    total += line.length() + 2;
    if (total > kHeaderLimit) return aErrSize;
  } while (line.length());
  if (body.data) body.data[body.size] = 0;
  response->adoptData(body.data, body.size, response->type());
  body.data = nullptr;
  return aErrNone;
}
