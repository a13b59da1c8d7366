#ifndef AKORVANE2_AHTTPREQUEST_H
#define AKORVANE2_AHTTPREQUEST_H
/* An incremental HTTP/1.1 request parser: bytes go in as they arrive (split
 * anywhere), the path, its MIME kind, the url-encoded parameters of the query
 * and of the body, and the end of the request come out through callbacks. */

#include <stdint.h>

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MIME kinds by file extension; the table ends with {0, 0, 0}. */
typedef unsigned char aMimeType;
typedef struct aHTTPMimeType {
  aMimeType kind;
  const char* type;
  const char* extension;
} aHTTPMimeType;
aKV_EXPORT extern const aHTTPMimeType aHTTPMimeTypes[];

typedef struct aHTTPRequestCallbacks {
  void (*setURI)(const char* path, const void* ref);
  void (*setMimeType)(unsigned char kind, const void* ref);
  void (*setParam)(const char* name, const char* value, const void* ref);
  void (*handleRequest)(const void* ref);
} aHTTPRequestCallbacks;

#define aHTTP_TOKEN_MAX 2048
#define aHTTP_PARAM_NAME_MAX 63
#define aHTTP_PARAM_VALUE_MAX 511
/* Caps that keep one request from growing without bound. */
#define aHTTP_HEADER_MAX 65536u     /* request line and headers */
#define aHTTP_CONTENT_MAX 1048576u /* body */

typedef struct aHTTPRequestState {
  uint32_t flags;
  uint8_t tokenIndex; /* tokens seen on the current line (a line of more than 255 is refused) */
  char token[aHTTP_TOKEN_MAX + 1];
  uint32_t tokenLength;
  uint32_t contentLength; /* body bytes still to come */
  uint32_t paramLength;
  char paramName[aHTTP_PARAM_NAME_MAX + 1];
  char paramValue[aHTTP_PARAM_VALUE_MAX + 1];
  const aHTTPRequestCallbacks* callbacks;
  const void* ref;
  uint32_t nameLength;
  uint32_t headerBytes;
  uint8_t escape; /* 0, or 1 / 2 characters of a "%xx" read */
  uint8_t escapeValue;
  uint8_t escapeBad;
  uint16_t refusal; /* HTTP status of a refused request, else 0 */
} aHTTPRequestState;

aKV_EXPORT void aHTTPRequest_Initialize(aHTTPRequestState* state, const aHTTPRequestCallbacks* callbacks,
                                        const void* ref);
/* Parses up to length bytes and stops right after the end of a request, so
 * that the bytes of a pipelined next request stay with the caller; *pUsed
 * (optional) becomes the number of bytes taken. Returns 1 when the request
 * became complete during this call (after the completion callback), -1 when
 * it is refused (see aHTTPRequest_Refusal), else 0. */
aKV_EXPORT int aHTTPRequest_AddBytes(aHTTPRequestState* state, const unsigned char* data, uint32_t length,
                                     uint32_t* pUsed);
/* 1 when the client asked to close the connection after the reply: it
 * sent "Connection: close", or is an HTTP/1.0 client that did not ask for
 * keep-alive. */
aKV_EXPORT int aHTTPRequest_WantsClose(const aHTTPRequestState* state);
/* 1 when the request's method is HEAD: its reply carries no body. */
aKV_EXPORT int aHTTPRequest_IsHead(const aHTTPRequestState* state);
/* The status of a refused request, else 0: 400 (malformed: a request line
 * that is not "method SP target SP version" with a token for a method, a
 * target without blanks or control bytes and the version HTTP/1.0 or
 * HTTP/1.1 followed by the line end; a header line
 * without a colon or with white space before it, a header name that is not
 * one or more token characters, a control character other than a tab in a
 * header value, a CR not followed by LF before the body, a length that is
 * not one number, or Content-Length headers that disagree), 411 (Transfer-Encoding),
 * 413 (body too large), 414 (path too long), 505 (another HTTP version),
 * 431 (headers too large, or a
 * line of more than 255 words). A header's name is the text before the first
 * colon of its line, in any case; its value the words after it. */
aKV_EXPORT unsigned int aHTTPRequest_Refusal(const aHTTPRequestState* state);

#ifdef __cplusplus
}
#endif

#endif
