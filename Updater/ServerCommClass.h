#pragma once
// The update-server client: one HTTP(S) GET per query (base URL, "?" and
// the query), replies of short text lines whose first line starts with "ok",
// BIRD files as base64 text. The transfer runs through one libcurl easy
// handle kept for the object's lifetime, limited to http and https, with
// peer and host verification on, time-outs against a dead server and an
// overall limit on each request against one that trickles.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace Tessivar {
namespace Updater {

class ServerCommClass {
 public:
  static const char* const default_url;
  static const size_t MAX_URL = 1024;  // with its terminating zero
  static const long CONNECT_TIMEOUT_S = 15;
  static const long LOW_SPEED_TIME_S = 30;  // a reply slower than 1 byte/s for this long is given up
  // Whole requests, however steadily the reply trickles in: a query, and a
  // firmware download (a reply of up to a megabyte).
  static const long QUERY_LIMIT_S = 60;
  static const long DOWNLOAD_LIMIT_S = 300;
  static const char encoding_table[65];
  static const int mod_table[3];
  static const char* const delimiters;

  ServerCommClass(const char* url, int replyCapacity);
  ~ServerCommClass();
  ServerCommClass(const ServerCommClass&) = delete;
  ServerCommClass& operator=(const ServerCommClass&) = delete;

  bool Send(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static size_t rcv_data(const char* data, size_t size, size_t count, ServerCommClass* self);

  bool Connect();
  bool QueryBuild(uint32_t serial, std::string& build, std::string& model);
  bool GetBuild(uint32_t serial, const char* fw, const char* bld, std::string& bird);
  bool GetBuildList(uint32_t serial, std::vector<std::string>& builds, std::vector<std::string>& versions);
  // *model is -1 when the reply names no model (no model line, or an empty one).
  bool GetRecoveryInfo(const uint32_t fingerprint[4], uint32_t* serial, int32_t* model, std::string& build);

  static uint8_t* Base64Decode(const char* text, size_t length, size_t* outLength);
  static char* Base64Encode(const uint8_t* data, size_t length, size_t* outLength);

  // Seams for tests and packagers: the CA bundle that verifies the server
  // (empty: the system's), and the time-outs and request limits in seconds.
  void SetCertificateAuthority(const std::string& caFile) { caFile_ = caFile; }
  void SetTimeouts(long connectSeconds, long lowSpeedSeconds);
  void SetRequestLimits(long querySeconds, long downloadSeconds);

  const char* Reply() const { return reply; }
  size_t ReplyLength() const { return replyLength; }
  bool Overflowed() const { return overflow; }

  std::string baseUrl;

 private:
  // The first `count` lines of the reply, split in place: line i ends at
  // "\n", or at "\r" or "\n" where crBreaks[i] is set; missing lines are null.
  void SplitLines(char* lines[], int count, const bool* crBreaks);
  // One request given up after limitSeconds in all.
  bool Request(long limitSeconds, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  bool Download(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static bool IsOk(const char* line);
  // Percent-encodes a value for the query; null when libcurl cannot.
  std::string Escape(const char* value);

  char* reply;
  uint32_t replyCapacity;
  size_t replyLength;
  void* curl;
  bool overflow;
  std::string caFile_;
  long connectTimeout_;
  long lowSpeedTime_;
  long queryLimit_;
  long downloadLimit_;
};

}  // namespace Updater
}  // namespace Tessivar
