#ifndef AKORVANE2_VQNHTTPREQUEST_H
#define AKORVANE2_VQNHTTPREQUEST_H
// An HTTP/1.1 client for one server: parses the URL, keeps one connection
// open between requests unless the server ends it, and reads bodies framed
// by Content-Length, by chunks, or by the end of the data.

#include "aStreamFilter.h"
#include "vqnHash.h"
#include "vqnList.h"
#include "vqnString.h"
#include "vqnTypedData.h"

// Certificate description of a secure connection's peer or issuer.
struct aSSLInfoStruct {
  char organization[256];
  char unit[256];
  char name[256];
  char email[256];
};

class aKV_EXPORT vqnHTTPRequest {
 public:
  // Empty URL, method "GET": setURL must follow before a request.
  vqnHTTPRequest();
  // User agent "TessivarHTTP-client"; a bad URL throws vqnException.
  vqnHTTPRequest(const vqnString& url, const char* method, const char* user, const char* password,
                 bool sendAuthorization);
  virtual ~vqnHTTPRequest();
  vqnHTTPRequest(const vqnHTTPRequest&) = delete;
  vqnHTTPRequest& operator=(const vqnHTTPRequest&) = delete;

  // Progress while a body is read; a non-zero result stops the reading and
  // becomes the request's error.
  virtual int update(unsigned long done, unsigned long total);

  // Closes the connection and parses the new URL (failure throws).
  void setURL(const vqnString& url);
  // Non-zero on failure, with the error in *err: aErrParam for a URL that
  // is not http:// or https://, has a bad port or a control character or
  // blank; the look-up's error for an unknown host.
  int parseURL(const vqnString& url, aErr* err);
  void updateCredentials(const vqnString& user, const vqnString& password);
  void base64Write(vqnString& out, const vqnString& in, aErr* err);
  // Sent with the next request only. A name or value with a line break or
  // another control character makes that request fail with aErrParam.
  void addReqHeader(const vqnString& name, const vqnString& value);
  // A response header's value (the name's case does not matter), or
  // aErrNotFound.
  aErr getHeaderVal(vqnString& out, const char* name, vqnHash* headers);
  // One request and its response; body, headers and status into the
  // out-parameters (any may be null).
  aErr sendRequest(vqnTypedData* response, vqnHash* responseHeaders, int* status);
  void getSSLInfo(aSSLInfoStruct& peer, aSSLInfoStruct& issuer);
  void showSSLInfo(const vqnString& label, const aSSLInfoStruct* info);

  // The request body (owned from now on; null for none).
  void setBody(vqnTypedData* body);
  void setMethod(const char* method) { m_method = method; }
  void setUserAgent(const char* agent) { m_userAgent = agent; }
  void setTrace(bool on) { m_trace = on; }

  const vqnString& host() const { return m_host; }
  unsigned short port() const { return m_port; }
  const vqnString& path() const { return m_path; }
  bool usesSSL() const { return m_useSSL; }
  bool connected() const { return m_connection != nullptr; }

  // The steps of a request.
  aErr readLine(void* stream, vqnString& line, unsigned long timeoutMs, aErr* err);
  aErr writeLine(void* stream, const vqnString& line, aErr* err);
  unsigned long readBytes(void* stream, unsigned long count, unsigned char* buffer, aErr* err, unsigned int maxWait);
  aErr readRespHeaders(vqnHash* headers);
  aErr assembleContent(vqnTypedData* response, vqnHash* headers);
  aErr getChunked(vqnTypedData* response);

 private:
  void closeConnection();
  aErr openConnection();
  void reviveConnection();
  aErr buildHeader(vqnString& header, vqnString& traced);
  struct Headers;
  aErr readHeaders(Headers& headers);
  aErr assembleBody(vqnTypedData* response, const char* type, const char* coding, const char* length);
  bool keepsConnection(const vqnString& statusLine, const Headers& headers) const;
  struct Body;
  struct Progress;
  unsigned long readCounted(void* stream, unsigned long count, unsigned char* buffer, aErr* err, unsigned int maxWait,
                            Progress& progress);
  aErr readGrowing(Body& body, unsigned long count);

  aIOLibRef m_lib;
  aStreamRef m_connection;
  aStreamRef m_socket;
  bool m_completed;
  vqnString m_userAgent;
  vqnString m_host;
  bool m_useSSL;
  bool m_sendAuthorization;
  bool m_trace;
  unsigned short m_port;
  uint32_t m_address;
  unsigned long m_progressInterval;
  vqnString m_path;
  vqnString m_credentials;
  vqnString m_method;
  vqnList<vqnString> m_extraHeaders;
  vqnTypedData* m_body;
  aSSLInfoStruct m_peerInfo;
  aSSLInfoStruct m_issuerInfo;
  int m_status;
  bool m_bodyToClose;  // the last body ended with the data: the server closed
};

#endif
