// The update-server client: queries, reply checks and base64.

#include "ServerCommClass.h"

#include <curl/curl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Log.h"

namespace Tessivar {
namespace Updater {

namespace {

const uint32_t sComm = Log::DEBUG_ServerComm;
const size_t kTraceLength = 100;

// Reverse of the base64 alphabet; 0 for every other character. Made once.
const uint8_t* sDecodingTable() {
  // The function-local static is built on the first call, after which decoding only reads it.
  static const struct Table {
    Table() {
      memset(value, 0, sizeof(value));
      for (int i = 0; i < 64; i++) value[static_cast<uint8_t>(ServerCommClass::encoding_table[i])] = static_cast<uint8_t>(i);
    }
    uint8_t value[256];
  } table;
  return table.value;
}

// Reply text for a trace line, control characters escaped; only made when
// the trace is on, since a reply may be a megabyte long.
std::string sShown(const char* text, size_t length = std::string::npos) {
  // The length bounds the scan for text without a terminating zero, such as the chunks libcurl
  // hands to rcv_data. Without a length the text must be terminated.
  if ((Log::package_bitmask & sComm) == 0 || text == nullptr) return std::string();
  return Log::Printable(length == std::string::npos ? std::string(text) : std::string(text, strnlen(text, length)),
                       true);
}

}  // namespace

const char* const ServerCommClass::default_url = "https://update.korvane.com/cgi/u";
const char ServerCommClass::encoding_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Number of "=" signs by input length modulo 3: a remainder of 1 needs two, a remainder of 2 needs
// one.
const int ServerCommClass::mod_table[3] = {0, 2, 1};
const char* const ServerCommClass::delimiters = "\n";

// A capacity of zero or less becomes 1, which holds just the terminating zero, so a reply with any
// content overflows. The zeroed buffer makes Reply() an empty string before the first request. A
// failed allocation or libcurl handle is not reported here; Request then returns false.
ServerCommClass::ServerCommClass(const char* url, int capacity)
    : baseUrl(url != nullptr ? url : default_url),
      reply(nullptr),
      replyCapacity(capacity > 0 ? static_cast<uint32_t>(capacity) : 1),
      replyLength(0),
      curl(curl_easy_init()),
      overflow(false),
      connectTimeout_(CONNECT_TIMEOUT_S),
      lowSpeedTime_(LOW_SPEED_TIME_S),
      queryLimit_(QUERY_LIMIT_S),
      downloadLimit_(DOWNLOAD_LIMIT_S) {
  Log::FPrintf(stdout, sComm, "ServerCommClass() created to use [%s]\n", baseUrl.c_str());
  reply = static_cast<char*>(calloc(replyCapacity, 1));
}

ServerCommClass::~ServerCommClass() {
  free(reply);
  if (curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl));
}

// Takes effect from the next request, because Request sets its options on the kept handle each
// time.
void ServerCommClass::SetTimeouts(long connectSeconds, long lowSpeedSeconds) {
  connectTimeout_ = connectSeconds;
  lowSpeedTime_ = lowSpeedSeconds;
}

void ServerCommClass::SetRequestLimits(long querySeconds, long downloadSeconds) {
  queryLimit_ = querySeconds;
  downloadLimit_ = downloadSeconds;
}

// Formats the query as printf does, without encoding anything: text values must go through Escape
// first, and a literal percent sign is written as "%%".
bool ServerCommClass::Send(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool sent = Request(queryLimit_, format, args);
  va_end(args);
  return sent;
}

// Same path as Send, but under the longer overall limit that a firmware reply needs.
bool ServerCommClass::Download(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool sent = Request(downloadLimit_, format, args);
  va_end(args);
  return sent;
}

// Builds the URL, runs the transfer to its end and leaves the answer in the reply buffer,
// replacing the one before. Lines split from an earlier reply must therefore be copied before the
// next request.
bool ServerCommClass::Request(long limitSeconds, const char* format, va_list args) {
  char query[MAX_URL];
  const int queryLength = vsnprintf(query, sizeof(query), format, args);
  // vsnprintf returns the full length even when it cuts the text short, so this one sum catches
  // both a truncated query and a long base URL. A base of 32 characters and a query of 10 give 32
  // + 1 + 10 = 43; the longest accepted is 1023, leaving room for the zero.
  const size_t urlLength = baseUrl.size() + 1 + (queryLength > 0 ? static_cast<size_t>(queryLength) : 0);
  if (queryLength < 0 || urlLength >= MAX_URL) {
    Log::FPrintf(stdout, 0, "ServerCommClass::Send: URL of %zu bytes is too long, not sent\n", urlLength);
    return false;
  }
  const std::string url = baseUrl + "?" + query;
  if (curl == nullptr || reply == nullptr) return false;
  CURL* handle = static_cast<CURL*>(curl);
  // Reset before the transfer, so that one breaking off midway leaves only its own bytes in the
  // buffer, still zero-terminated.
  overflow = false;
  replyLength = 0;
  reply[0] = '\0';

  CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, rcv_data);
  if (rc != CURLE_OK) {
    Log::FPrintf(stdout, sComm, "ServerCommClass::Send: cur_easy_setopt(CURLOPT_WRITEFUNCTION) failed: %s\n",
                 curl_easy_strerror(rc));
  }
  // The object itself comes back as the last argument of rcv_data, which is static and has no
  // other way to the buffer.
  rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  if (rc != CURLE_OK) {
    Log::FPrintf(stdout, sComm, "ServerCommClass::Send: cur_easy_setopt(CURLOPT_WRITEDATA) failed: %s\n",
                 curl_easy_strerror(rc));
  }
  rc = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (rc != CURLE_OK) {
    Log::FPrintf(stdout, sComm, "ServerCommClass::Send: cur_easy_setopt(CURLOPT_URL) failed: %s\n",
                 curl_easy_strerror(rc));
  }
  // Only web transfers, verified, and never stuck on a dead server.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedTime_);
  // Bounds the whole request, connecting included, where the low-speed rule above only ends one
  // that has nearly stopped.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, limitSeconds);
  // Keeps libcurl from using signals for its time-outs, which would act on the whole process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  Log::FPrintf(stdout, sComm, "Send(%s)\n", url.c_str());

  // Success means only that the transfer completed: an HTTP error page also counts, since no
  // option makes libcurl fail on the status. The callers' IsOk test on the first line tells a real
  // answer from such a page.
  rc = curl_easy_perform(handle);
  if (rc != CURLE_OK) {
    Log::FPrintf(stdout, sComm, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
    return false;
  }
  return true;
}

// Called by libcurl for each chunk as it arrives, so one reply may take many calls; each appends
// and terminates the text again.
size_t ServerCommClass::rcv_data(const char* data, size_t size, size_t count, ServerCommClass* self) {
  const size_t n = size * count;
  Log::FPrintf(stdout, sComm, "rcv_data called (..., %d, %d, %08X) [%s]\n", static_cast<int>(size),
               static_cast<int>(count), static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)),
               sShown(data, n < kTraceLength ? n : kTraceLength).c_str());
  // The comparison keeps one byte for the zero: with a capacity of 10 and 6 bytes held, a chunk of
  // 3 fits and a chunk of 4 overflows.
  if (self->replyLength + n >= self->replyCapacity) {
    Log::FPrintf(stdout, sComm, "rcv_data overflow [%d < %d]\n", static_cast<int>(self->replyLength + n + 1),
                 static_cast<int>(self->replyCapacity));
    self->overflow = true;
    // A count other than the one offered makes libcurl abort, so Request returns false as well as
    // the overflow flag being set.
    return 0;
  }
  memcpy(self->reply + self->replyLength, data, n);
  self->replyLength += n;
  self->reply[self->replyLength] = '\0';
  Log::FPrintf(stdout, sComm, "rcv_data returns %d\n", static_cast<int>(n));
  return n;
}

// Writes zeros into the reply buffer, so the line pointers live only until the next request and
// Reply() afterwards shows just the first line. With count 3, "ok\n12\n" gives "ok", "12" and
// null; an empty line between two breaks gives an empty string, not null.
void ServerCommClass::SplitLines(char* lines[], int count, const bool* crBreaks) {
  char* p = reply;
  char* end = reply + replyLength;
  for (int i = 0; i < count; i++) {
    if (p >= end || *p == '\0') {
      lines[i] = nullptr;
      continue;
    }
    lines[i] = p;
    const char* stops = crBreaks != nullptr && crBreaks[i] ? "\r\n" : delimiters;
    // The scan cannot leave the buffer, because rcv_data keeps a zero behind the last byte.
    p += strcspn(p, stops);
    if (p < end) *p++ = '\0';
  }
}

// Tests the first two characters only, so text may follow "ok" on the line.
bool ServerCommClass::IsOk(const char* line) { return line != nullptr && strncmp(line, "ok", 2) == 0; }

std::string ServerCommClass::Escape(const char* value) {
  if (curl == nullptr || value == nullptr) return std::string();
  // Length 0 lets libcurl measure the string itself; its result must go back through curl_free.
  char* escaped = curl_easy_escape(static_cast<CURL*>(curl), value, 0);
  if (escaped == nullptr) return std::string();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

// Sends a greeting whose answer is only traced; the result is true whether or not the server
// replied.
bool ServerCommClass::Connect() {
  Send("op=hi&rv=2");
  Log::FPrintf(stdout, sComm, "CONNECT ==> [%s]\n", sShown(reply).c_str());
  return true;
}

// Expects the lines "ok", build and model. The serial goes out as eight hex digits, 0x1234AB as
// 001234AB. A missing line leaves its argument untouched, so callers should pass in empty strings.
bool ServerCommClass::QueryBuild(uint32_t serial, std::string& build, std::string& model) {
  if (!Send("op=qu&sn=%08X", serial)) return false;
  Log::FPrintf(stdout, sComm, "QueryBuild() ==> [%s]\n", sShown(reply).c_str());
  const size_t length = replyLength;
  char* lines[3];
  // The model line also ends at "\r", which keeps a carriage return out of the name that GetBuild
  // sends back.
  const bool crBreaks[3] = {false, false, true};
  SplitLines(lines, 3, crBreaks);
  Log::FPrintf(stdout, sComm, "ServerCommClass received %d bytes [%s]\n", static_cast<int>(length),
               sShown(lines[0]).c_str());
  Log::FPrintf(stdout, sComm, "ServerCommClass [%s][%s][%s]\n", sShown(lines[0]).c_str(), sShown(lines[1]).c_str(),
               sShown(lines[2]).c_str());
  if (!IsOk(lines[0])) {
    Log::FPrintf(stdout, sComm, "ServerCommClass: QueryBuild failed [%s]\n", sShown(lines[0]).c_str());
    return false;
  }
  if (lines[1] != nullptr) build = lines[1];
  if (lines[2] != nullptr) model = lines[2];
  return true;
}

bool ServerCommClass::GetBuild(uint32_t serial, const char* fw, const char* bld, std::string& bird) {
  if (fw == nullptr || bld == nullptr) return false;
  // The model name comes from the server's own reply: outside input.
  if (!Download("op=bird&sn=%08X&fw=%s&bld=%s", serial, Escape(fw).c_str(), Escape(bld).c_str())) return false;
  Log::FPrintf(stdout, sComm, "GetBuild() ==> [%d bytes]\n", static_cast<int>(replyLength));
  Log::FPrintf(stdout, sComm, "           ==> [%20.20s...]\n", sShown(reply, 20).c_str());
  const size_t length = replyLength;
  char* lines[3];
  SplitLines(lines, 3, nullptr);
  Log::FPrintf(stdout, sComm, "ServerCommClass received %d bytes [%s]\n", static_cast<int>(length),
               sShown(lines[0]).c_str());
  Log::FPrintf(stdout, sComm, "GetBuild [%.20s][%.20s][%.20s]\n", sShown(lines[0], 20).c_str(),
               sShown(lines[1], 20).c_str(), sShown(lines[2], 20).c_str());
  if (!IsOk(lines[0])) {
    Log::FPrintf(stdout, sComm, "ServerCommClass: GetBuild failed [%s]\n", sShown(lines[0]).c_str());
    return false;
  }
  // Only the second line is taken, so the base64 text must stand on one line. An "ok" without it
  // still returns true with an empty string, which DownloadBuild tests for.
  bird = lines[1] != nullptr ? lines[1] : "";
  return true;
}

// Fills two parallel lists, one entry per build line. The reply "ok\n1234;1.2\n1235\n" gives
// builds "1234" and "1235" with versions "1.2" and "". Both lists are empty after a failure.
bool ServerCommClass::GetBuildList(uint32_t serial, std::vector<std::string>& builds,
                                   std::vector<std::string>& versions) {
  builds.clear();
  versions.clear();
  if (!Send("op=builds&sn=%08X", serial)) return false;
  Log::FPrintf(stdout, sComm, "GetBuildList(%08X) ==> [%d bytes]\n", serial, static_cast<int>(replyLength));
  Log::FPrintf(stdout, sComm, "                   ==> [%s...]\n", sShown(reply).c_str());
  const size_t length = replyLength;
  char* first[1];
  SplitLines(first, 1, nullptr);
  if (!IsOk(first[0])) {
    Log::FPrintf(stdout, sComm, "ServerCommClass: GetBuildLIst failed [%s]\n", sShown(first[0]).c_str());
    return false;
  }
  Log::FPrintf(stdout, sComm, "ServerCommClass received %d bytes [%s]\n", static_cast<int>(length),
               sShown(first[0]).c_str());
  // Steps over the zero that ended the first line. If the reply was "ok" with no line break, this
  // lands past the end and the loop does not run.
  char* p = first[0] + strlen(first[0]) + 1;
  char* end = reply + length;
  while (p < end) {
    char* line = p;
    p += strcspn(p, "\n");
    if (p < end) *p++ = '\0';
    // Drops blank lines and a lone "\r", but also any entry shorter than three characters.
    if (strlen(line) < 3) continue;
    Log::FPrintf(stdout, sComm, "GetBuildList processing entry: [%s]\n", sShown(line).c_str());
    const size_t buildLength = strcspn(line, ";\r\n");
    std::string build(line, buildLength);
    std::string version;
    // Reading this position is valid even without a separator: it then holds the line's zero or a
    // "\r", and the version stays empty.
    if (line[buildLength] == ';') {
      const char* rest = line + buildLength + 1;
      version.assign(rest, strcspn(rest, ";\r\n"));
    }
    Log::FPrintf(stdout, sComm, "GetBuildList [%.10s][%.10s]\n", sShown(build.c_str(), 10).c_str(),
                 sShown(version.c_str(), 10).c_str());
    builds.push_back(build);
    versions.push_back(version);
  }
  return true;
}

// The outputs get their "unknown" values before the request, so they hold them on every failure;
// serial and model may be null. A named model is read as decimal, 0x hex or leading-zero octal and
// masked to 31 bits, so it cannot come out as -1.
bool ServerCommClass::GetRecoveryInfo(const uint32_t fingerprint[4], uint32_t* serial, int32_t* model,
                                      std::string& build) {
  if (serial != nullptr) *serial = 0;
  if (model != nullptr) *model = -1;
  build.clear();
  // "%%20" leaves "%20" in the query, an encoded space between the four fingerprint words.
  if (fingerprint == nullptr ||
      !Send("op=fix&fp=%08X%%20%08X%%20%08X%%20%08X", fingerprint[0], fingerprint[1], fingerprint[2], fingerprint[3])) {
    return false;
  }
  Log::FPrintf(stdout, sComm, "GetFix() ==> [%d bytes]\n", static_cast<int>(replyLength));
  Log::FPrintf(stdout, sComm, "         ==> [%20.20s...]\n", sShown(reply, 20).c_str());
  const size_t length = replyLength;
  char* lines[4];
  SplitLines(lines, 4, nullptr);
  if (!IsOk(lines[0])) return false;
  Log::FPrintf(stdout, sComm, "ServerCommClass received %d bytes [%s]\n", static_cast<int>(length),
               sShown(lines[0]).c_str());
  Log::FPrintf(stdout, sComm, "GetBuild [%.20s][%.20s][%.20s][%.20s...]\n", sShown(lines[0], 20).c_str(),
               sShown(lines[1], 20).c_str(), sShown(lines[2], 20).c_str(), sShown(lines[3], 20).c_str());
  // Hexadecimal, with or without 0x; text that is no number gives 0.
  if (lines[1] != nullptr && serial != nullptr) *serial = static_cast<uint32_t>(strtoul(lines[1], nullptr, 16));
  // A model the server did not name stays unknown rather than counting as 0.
  if (lines[2] != nullptr && lines[2][strspn(lines[2], " \t\r")] != '\0' && model != nullptr) {
    *model = static_cast<int32_t>(strtoul(lines[2], nullptr, 0) & 0x7FFFFFFF);
  }
  if (lines[3] != nullptr) build = lines[3];
  return true;
}

// Returns a malloc'd buffer the caller must free, or null for a length that is not a multiple of
// 4. "TWE=" has size 3 - 1 = 2; its triple is 0x4D6100, giving the bytes 0x4D and 0x61.
uint8_t* ServerCommClass::Base64Decode(const char* text, size_t length, size_t* outLength) {
  if (text == nullptr || outLength == nullptr || length % 4 != 0) return nullptr;
  const uint8_t* table = sDecodingTable();
  size_t size = length / 4 * 3;
  if (length > 0 && text[length - 1] == '=') size--;
  if (length > 1 && text[length - 2] == '=') size--;
  *outLength = size;
  // At least one byte is requested, so an empty input yields a pointer and not the null that means
  // failure.
  uint8_t* out = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  if (out == nullptr) return nullptr;
  size_t j = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t triple = 0;
    for (size_t k = 0; k < 4; k++) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      // Characters outside the alphabet count as zero bits and are not refused, so judging the
      // content is left to the caller, as StoreDownload does with the decoded file.
      triple = triple << 6 | (c == '=' ? 0 : table[c]);
    }
    // The size test stops the last group early, so its padding produces no bytes.
    for (int shift = 16; shift >= 0 && j < size; shift -= 8) out[j++] = static_cast<uint8_t>(triple >> shift);
  }
  return out;
}

// The caller frees the result, which has no terminating zero: its length is in outLength alone.
char* ServerCommClass::Base64Encode(const uint8_t* data, size_t length, size_t* outLength) {
  if ((data == nullptr && length > 0) || outLength == nullptr) return nullptr;
  // Rounds up to whole groups: 3 bytes take 4 characters, 4 bytes take 8.
  const size_t size = 4 * ((length + 2) / 3);
  *outLength = size;
  char* out = static_cast<char*>(malloc(size > 0 ? size : 1));
  if (out == nullptr) return nullptr;
  size_t j = 0;
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t a = data[i];
    const uint32_t b = i + 1 < length ? data[i + 1] : 0;
    const uint32_t c = i + 2 < length ? data[i + 2] : 0;
    const uint32_t triple = a << 16 | b << 8 | c;
    for (int shift = 18; shift >= 0; shift -= 6) out[j++] = encoding_table[(triple >> shift) & 0x3F];
  }
  // Overwrites the characters made from the zero fill: the single byte 0x4D first encodes as
  // "TQAA" and becomes "TQ==".
  for (int i = 0; i < mod_table[length % 3]; i++) out[size - 1 - i] = '=';
  return out;
}

}  // namespace Updater
}  // namespace Tessivar
