// The incremental request parser: one state record, fed byte by byte, so
// that how the bytes are split into pieces never changes the result.

#include "aKorvane2/aHTTPRequest.h"

#include <string.h>

const aHTTPMimeType aHTTPMimeTypes[] = {
    {0, "text/html", "html"},
    {1, "text/css", "css"},
    {2, "text/javascript", "js"},
    {3, "image/jpeg", "jpg"},
    {0, nullptr, nullptr},
};

namespace {

enum : uint32_t {
  kMethod = 0x1,       // request line: method seen
  kPath = 0x2,         // path seen
  kProtocol = 0x4,     // protocol seen
  kLengthNext = 0x8,   // this header line's value is the content length
  kParamValue = 0x10,  // parameters: reading a value (else a name)
  kHeaderEnd = 0x20,   // the empty line after the headers was read
  kComplete = 0x40,
  kRefused = 0x80,
  kSkipToken = 0x100,  // a token nobody needs is pending; its bytes are not kept
  kLineStarted = 0x200,
  kHTTP10 = 0x400,          // the request line names HTTP/1.0
  kConnectionNext = 0x800,  // the rest of this line are Connection options
  kCloseAsked = 0x1000,
  kKeepAliveAsked = 0x2000,
  kLengthSeen = 0x4000,  // a Content-Length header was read
  kHeaders = 0x8000,     // the request line has ended: header lines follow
  kValue = 0x10000,      // this header line's colon was read: its value follows
  kCR = 0x20000,         // a CR was read: only LF may follow it
  kHead = 0x40000,       // the method is HEAD: the reply has no body
};

// Words on one line; the count must not wrap back to a header name.
const uint8_t kLineWordsMax = 255;

// Equality of two texts ignoring the case of a to z.
bool sStringEqual(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

void sRefuse(aHTTPRequestState* s, uint16_t status) {
  if (s->flags & kRefused) return;
  s->flags |= kRefused;
  s->refusal = status;
}

int sHexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a decoded byte becomes in a parameter value.
unsigned char sURLCode(unsigned char c) {
  if (c == 8 || c == 9 || c == 10 || c == 13) return c;
  if (c < 32) return 0;
  if (c >= 127) return ' ';
  return c;
}

void sAppendValue(aHTTPRequestState* s, unsigned char c) {
  if (s->paramLength < aHTTP_PARAM_VALUE_MAX) s->paramValue[s->paramLength++] = static_cast<char>(c);
}

// Completes the pending parameter and starts the next one.
void aHTTPRequest_ProcessParam(aHTTPRequestState* s) {
  s->paramName[s->nameLength] = '\0';
  s->paramValue[s->paramLength] = '\0';
  // A "%" cut short by the end of the parameters adds nothing.
  if ((s->flags & kParamValue) && s->paramName[0] && s->paramValue[0] && s->callbacks->setParam)
    s->callbacks->setParam(s->paramName, s->paramValue, s->ref);
  s->flags &= ~kParamValue;
  s->nameLength = 0;
  s->paramLength = 0;
  s->escape = 0;
  s->paramName[0] = '\0';
  s->paramValue[0] = '\0';
}

// One byte of url-encoded parameters.
void aHTTPRequest_ConsumeParams(aHTTPRequestState* s, unsigned char c) {
  if (!(s->flags & kParamValue)) {
    if (c == '=') {
      s->flags |= kParamValue;
    } else if (s->nameLength < aHTTP_PARAM_NAME_MAX) {
      s->paramName[s->nameLength++] = static_cast<char>(c);
    }
    return;
  }
  if (s->escape) {
    int digit = sHexDigit(c);
    if (digit < 0) s->escapeBad = 1;
    s->escapeValue = static_cast<uint8_t>(s->escapeValue * 16 + (digit < 0 ? 0 : digit));
    if (++s->escape == 3) {
      sAppendValue(s, s->escapeBad ? ' ' : sURLCode(s->escapeValue));
      s->escape = 0;
    }
    return;
  }
  switch (c) {
    case '&':
      aHTTPRequest_ProcessParam(s);
      break;
    case '+':
      sAppendValue(s, ' ');
      break;
    case '%':
      s->escape = 1;
      s->escapeValue = 0;
      s->escapeBad = 0;
      break;
    default:
      sAppendValue(s, c);
  }
}

// The path token: MIME kind from its extension, parameters from its query.
void sPath(aHTTPRequestState* s) {
  char* path = s->token;
  char* query = strchr(path, '?');
  if (query) *query++ = '\0';
  if (query) {
    for (const char* q = query; *q; ++q) aHTTPRequest_ConsumeParams(s, static_cast<unsigned char>(*q));
  }
  aHTTPRequest_ProcessParam(s);
  const char* dot = strrchr(path, '.');
  if (dot && s->callbacks->setMimeType) {
    aMimeType kind = 0;
    for (const aHTTPMimeType* row = aHTTPMimeTypes; row->type; ++row) {
      if (sStringEqual(dot + 1, row->extension)) {
        kind = row->kind;
        break;
      }
    }
    s->callbacks->setMimeType(kind, s->ref);
  }
  if (s->callbacks->setURI) s->callbacks->setURI(path, s->ref);
}

void sContentLength(aHTTPRequestState* s) {
  uint64_t length = 0;
  for (uint32_t i = 0; i < s->tokenLength; ++i) {
    char c = s->token[i];
    if (c < '0' || c > '9') return sRefuse(s, 400);
    length = length * 10 + static_cast<uint64_t>(c - '0');
    if (length > aHTTP_CONTENT_MAX) return sRefuse(s, 413);
  }
  // Repeats must agree: which one frames the body would otherwise depend on
  // who reads the request.
  if ((s->flags & kLengthSeen) && s->contentLength != length) return sRefuse(s, 400);
  s->flags |= kLengthSeen;
  s->contentLength = static_cast<uint32_t>(length);
}

// Whether the bytes of the token now starting are needed.
bool sTokenNeeded(const aHTTPRequestState* s) {
  if (s->tokenIndex == 0) return true;  // header name
  return (s->flags & (kLengthNext | kConnectionNext)) != 0;
}

// A token of the Connection header: options separated by commas.
void sConnectionOptions(aHTTPRequestState* s) {
  char* rest = nullptr;
  for (char* option = strtok_r(s->token, ",", &rest); option; option = strtok_r(nullptr, ",", &rest)) {
    if (sStringEqual(option, "close")) s->flags |= kCloseAsked;
    if (sStringEqual(option, "keep-alive")) s->flags |= kKeepAliveAsked;
  }
}

// One complete token of the request line or the headers.
void aHTTPRequest_Token(aHTTPRequestState* s) {
  s->token[s->tokenLength] = '\0';
  if (s->flags & kSkipToken) {
    // nothing to read from it
  } else if (s->tokenIndex == 0) {
    // A header's name, ended by its colon; the words of its value follow.
    s->flags |= kValue;
    if (sStringEqual(s->token, "Content-Length")) s->flags |= kLengthNext;
    if (sStringEqual(s->token, "Connection")) s->flags |= kConnectionNext;
    // A body this parser cannot frame is refused, not misread as requests.
    if (sStringEqual(s->token, "Transfer-Encoding")) sRefuse(s, 411);
  } else if (s->flags & kLengthNext) {
    // The length is one word of digits.
    if (s->tokenIndex == 1) {
      sContentLength(s);
    } else {
      sRefuse(s, 400);
    }
  } else if (s->flags & kConnectionNext) {
    sConnectionOptions(s);
  }
  s->flags &= ~kSkipToken;
  s->tokenLength = 0;
  if (s->tokenIndex == kLineWordsMax) return sRefuse(s, 431);
  ++s->tokenIndex;
}

void sPendingToken(aHTTPRequestState* s) {
  if (s->tokenLength || (s->flags & kSkipToken)) aHTTPRequest_Token(s);
}

void sComplete(aHTTPRequestState* s) { s->flags |= kComplete; }

// Whether the bytes now are a header line's name: before its colon.
bool sInHeaderName(const aHTTPRequestState* s) { return (s->flags & (kHeaders | kValue)) == kHeaders; }

// Whether the bytes now are a header line's value: after its colon.
bool sInHeaderValue(const aHTTPRequestState* s) { return (s->flags & (kHeaders | kValue)) == (kHeaders | kValue); }

// The characters a header's name is made of (a token).
bool sTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c && strchr("!#$%&'*+-.^_`|~", c));
}

void sEndOfLine(aHTTPRequestState* s) {
  if (sInHeaderName(s) && s->tokenLength) return sRefuse(s, 400);  // a header line without a colon
  sPendingToken(s);
  if ((s->flags & kLengthNext) && s->tokenIndex < 2) return sRefuse(s, 400);  // a length without a value
  bool empty = s->tokenIndex == 0;
  s->tokenIndex = 0;
  s->flags &= ~(kLengthNext | kConnectionNext | kValue);
  if (!empty) return;
  s->flags |= kHeaderEnd;
  if (s->contentLength == 0) sComplete(s);
}

// The request line's version: 0 when it is one this parser reads, else the
// refusal (505 for another HTTP version).
uint16_t sVersion(aHTTPRequestState* s) {
  const char* v = s->token;
  if (strcmp(v, "HTTP/1.1") == 0) return 0;
  if (strcmp(v, "HTTP/1.0") == 0) {
    s->flags |= kHTTP10;
    return 0;
  }
  const bool other = s->tokenLength == 8 && strncmp(v, "HTTP/", 5) == 0 && v[5] >= '0' && v[5] <= '9' &&
                     v[6] == '.' && v[7] >= '0' && v[7] <= '9';
  return other ? 505 : 400;
}

// One byte of the request line: "method SP target SP version", the method a
// token, the target without blanks or control bytes, the version HTTP/1.0
// or HTTP/1.1 and then the line end. Readers that split the line otherwise
// (more words, a target cut at a NUL) would frame the request otherwise.
void sRequestLineByte(aHTTPRequestState* s, unsigned char c) {
  if (c == '\n') {
    if (!(s->flags & kMethod) && s->tokenLength == 0) return;  // blank lines before the request line
    if (!(s->flags & kPath) || s->tokenLength == 0) return sRefuse(s, 400);
    s->token[s->tokenLength] = '\0';
    if (const uint16_t refusal = sVersion(s)) return sRefuse(s, refusal);
    s->tokenLength = 0;
    s->tokenIndex = 0;
    s->flags |= kProtocol | kHeaders;
    return;
  }
  if (c == ' ') {
    // Exactly one blank between the parts, and none after the version.
    if (s->tokenLength == 0 || (s->flags & kPath)) return sRefuse(s, 400);
    s->token[s->tokenLength] = '\0';
    if (s->flags & kMethod) {
      s->flags |= kPath;
      sPath(s);
    } else {
      s->flags |= kMethod;
      if (strcmp(s->token, "HEAD") == 0) s->flags |= kHead;
    }
    s->tokenLength = 0;
    return;
  }
  if (!(s->flags & kMethod) ? !sTokenChar(c) : (c < 0x20 || c == 0x7F)) return sRefuse(s, 400);
  if ((s->flags & kPath) && s->tokenLength >= 8) return sRefuse(s, 400);  // longer than any version
  if (s->tokenLength >= aHTTP_TOKEN_MAX) return sRefuse(s, (s->flags & kMethod) ? 414 : 400);
  s->token[s->tokenLength++] = static_cast<char>(c);
}

void sHeaderByte(aHTTPRequestState* s, unsigned char c) {
  if (++s->headerBytes > aHTTP_HEADER_MAX) return sRefuse(s, 431);
  // A CR only ever ends a line: one taken as a line end by some readers and
  // as nothing (or a letter) by others would let them frame the stream
  // differently.
  if (s->flags & kCR) {
    if (c != '\n') return sRefuse(s, 400);
    s->flags &= ~kCR;
  }
  if (c == '\r') {
    s->flags |= kCR;
    return;
  }
  if (!(s->flags & kHeaders)) return sRequestLineByte(s, c);
  switch (c) {
    case ' ':
    case '\t':
      // White space within a header's name or before its colon (also a
      // folded line) would let readers disagree on which header it is.
      if (sInHeaderName(s)) return sRefuse(s, 400);
      sPendingToken(s);
      return;
    case '\n':
      return sEndOfLine(s);
    case ':':
      // The first colon of a header line ends its name, however the
      // blanks around it are; the name is never empty.
      if (sInHeaderName(s)) return s->tokenLength ? aHTTPRequest_Token(s) : sRefuse(s, 400);
      break;
    default:
      break;
  }
  // A name is a token, and a value holds no control character but the tab:
  // a name cut at a NUL, or a byte some readers drop, would be read as
  // another header than the one sent.
  if (sInHeaderName(s) && !sTokenChar(c)) return sRefuse(s, 400);
  if (sInHeaderValue(s) && (c < 0x20 || c == 0x7F)) return sRefuse(s, 400);
  if (s->flags & kSkipToken) return;
  if (s->tokenLength == 0 && !sTokenNeeded(s)) {
    s->flags |= kSkipToken;
    return;
  }
  if (s->tokenLength >= aHTTP_TOKEN_MAX) return sRefuse(s, 431);
  s->token[s->tokenLength++] = static_cast<char>(c);
}

}  // namespace

void aHTTPRequest_Initialize(aHTTPRequestState* state, const aHTTPRequestCallbacks* callbacks, const void* ref) {
  memset(state, 0, sizeof *state);
  state->callbacks = callbacks;
  state->ref = ref;
}

int aHTTPRequest_AddBytes(aHTTPRequestState* state, const unsigned char* data, uint32_t length, uint32_t* pUsed) {
  aHTTPRequestState* s = state;
  uint32_t used = 0;
  if (!(s->flags & (kComplete | kRefused))) {
    while (used < length && !(s->flags & (kComplete | kRefused))) {
      unsigned char c = data[used++];
      if (!(s->flags & kHeaderEnd)) {
        sHeaderByte(s, c);
      } else {
        // Line ends in a body (a form's closing CR LF) are counted, not
        // taken into a value.
        if (c != '\r' && c != '\n') aHTTPRequest_ConsumeParams(s, c);
        if (--s->contentLength == 0) {
          aHTTPRequest_ProcessParam(s);
          sComplete(s);
        }
      }
    }
  }
  if (pUsed) *pUsed = used;
  if (s->flags & kRefused) return -1;
  if ((s->flags & kComplete) && used) {
    if (s->callbacks->handleRequest) s->callbacks->handleRequest(s->ref);
    return 1;
  }
  return 0;
}

int aHTTPRequest_WantsClose(const aHTTPRequestState* state) {
  const uint32_t f = state->flags;
  return (f & kCloseAsked) || ((f & kHTTP10) && !(f & kKeepAliveAsked));
}

int aHTTPRequest_IsHead(const aHTTPRequestState* state) { return (state->flags & kHead) != 0; }

unsigned int aHTTPRequest_Refusal(const aHTTPRequestState* state) { return state->refusal; }
