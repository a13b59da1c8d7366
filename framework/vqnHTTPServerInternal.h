#pragma once
// The server's request object: the parser state, the path, its MIME kind and
// the parameters of one request; and where the header of a reply ends.

#include "aKorvane2/vqnHTTPServer.h"
#include "aKorvane2/vqnString.h"
#include "vqnHTTPParams.h"

class http : public vqnHTTPServer::request {
 public:
  explicit http(vqnHTTPServer::connection& c);
  ~http() override;

  int addData(const unsigned char* data, unsigned int length) override;
  const char* param(const char* name) override;
  int intParam(const char* name) override;
  float floatParam(const char* name) override;
  aMimeType mimeType() override { return m_kind; }
  // The status of a refused request (see aHTTPRequest_Refusal).
  unsigned int refusal() const { return aHTTPRequest_Refusal(&m_state); }
  bool wantsClose() const { return aHTTPRequest_WantsClose(&m_state) != 0; }
  bool isHead() const { return aHTTPRequest_IsHead(&m_state) != 0; }

  static void setURI(const char* path, const void* ref);
  static void setMimeType(unsigned char kind, const void* ref);
  static void setParam(const char* name, const char* value, const void* ref);
  static void handleRequest(const void* ref);

 private:
  aHTTPRequestState m_state;
  vqnString m_path;
  aMimeType m_kind;
  httpParams m_params;
};

// Where a reply's header ends in the bytes a handler sends, however it
// splits them: the number of the bytes that still belong to the header (the
// blank line that ends it included), all of them while it goes on, none once
// it has ended. state is 0 at the start of a reply and carries what was seen
// from one piece to the next.
unsigned int httpHeadBytes(unsigned char* state, const unsigned char* data, unsigned int length);
