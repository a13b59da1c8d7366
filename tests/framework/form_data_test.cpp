// Form data and typed data: the encoding rule, the url-encoded body read
// back by the library's own request parser, and multipart bodies (binary
// data, a part holding the boundary) read back by Python's MIME parser.

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <memory>
#include <string>

#include "aKorvane2/aHTTPRequest.h"
#include "aKorvane2/vqnFormData.h"
#include "fw_http.h"
#include "fw_support.h"
#include "vqnHTTPParams.h"

namespace {

TEST(FormData, URLEncodingRule) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a z~\xC3\xA9", "a+z%7E%C3%A9"},
      {"AZaz09!'(),-._", "AZaz09!'(),-._"},
      {"a=b&c%d+e/f", "a%3Db%26c%25d%2Be%2Ff"},
      {"\r\n\x7F", "%0D%0A%7F"},
      {"", ""},
  };
  vqnFormData form;
  for (const auto& c : cases) {
    vqnString out;
    form.formURLEncode(c.in, out);
    EXPECT_STREQ(c.out, out.c_str()) << c.in;
  }
}

// The request parser's parameters of a body.
std::string sParams;
void sParam(const char* name, const char* value, const void*) { sParams += std::string(name) + "=" + value + ";"; }

TEST(FormData, URLEncodedBodyReadsBackThroughTheRequestParser) {
  vqnFormData form;
  form.addPart("a", "1");
  form.addPart("b", "x y");
  form.addPart("c", "100% \"sure\" +/- \xC3\xA9");
  std::unique_ptr<vqnTypedData> body(form.getTypedDataAsURLEncoded());
  EXPECT_EQ("application/x-www-form-urlencoded", std::string(body->type().c_str()));
  std::string encoded = fwBodyText(*body);
  EXPECT_EQ("a=1&b=x+y&", encoded.substr(0, 10));
  EXPECT_EQ("\r\n", encoded.substr(encoded.size() - 2));
  // The body without its line end, as a form post carries it.
  std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(encoded.size() - 2) + "\r\n\r\n" +
                        encoded.substr(0, encoded.size() - 2);
  aHTTPRequestCallbacks callbacks = {nullptr, nullptr, sParam, nullptr};
  aHTTPRequestState state;
  aHTTPRequest_Initialize(&state, &callbacks, nullptr);
  sParams.clear();
  ASSERT_EQ(1, aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(request.data()),
                                     static_cast<uint32_t>(request.size()), nullptr));
  // The parser maps bytes above 126 to blanks.
  EXPECT_EQ("a=1;b=x y;c=100% \"sure\" +/-   ;", sParams);
}

// A form of n parameters, its names listed in the given order, posted to the
// server: the request parser reads it in the server's 128-byte pieces into a
// request's parameter table. Adding and looking up every parameter costs at
// most a few comparisons per level of a balanced tree, sorted names
// included; each name keeps its last value.
void sSetParam(const char* name, const char* value, const void* ref) {
  static_cast<httpParams*>(const_cast<void*>(ref))->set(name, value);
}

TEST(FormData, ParametersCostLogarithmicWorkWhateverTheirOrder) {
  struct {
    const char* name;
    size_t (*index)(size_t i, size_t n);  // the i-th name listed
  } orders[] = {
      {"sorted", [](size_t i, size_t) { return i; }},
      {"reversed", [](size_t i, size_t n) { return n - 1 - i; }},
      {"scattered", [](size_t i, size_t n) { return i * 7919 % n; }},
  };
  for (size_t n : {1000u, 30000u}) {
    for (const auto& order : orders) {
      const std::string label = std::string(order.name) + ", " + std::to_string(n) + " parameters";
      auto name = [](size_t i) {
        char text[16];
        snprintf(text, sizeof text, "%06zu", i);
        return std::string(text);
      };
      vqnFormData form;
      for (size_t i = 0; i < n; ++i) form.addPart(name(order.index(i, n)).c_str(), "1");
      form.addPart(name(0).c_str(), "last");  // a repeated name keeps its last value
      std::unique_ptr<vqnTypedData> body(form.getTypedDataAsURLEncoded());
      const std::string encoded = fwBodyText(*body);
      const std::string request = "POST /f HTTP/1.1\r\nContent-Length: " + std::to_string(encoded.size()) +
                                  "\r\n\r\n" + encoded;
      httpParams params;
      aHTTPRequestCallbacks callbacks = {nullptr, nullptr, sSetParam, nullptr};
      aHTTPRequestState state;
      aHTTPRequest_Initialize(&state, &callbacks, &params);
      int result = 0;
      for (size_t at = 0; at < request.size() && result == 0; at += 128) {
        const size_t piece = std::min<size_t>(128, request.size() - at);
        result = aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(request.data()) + at,
                                       static_cast<uint32_t>(piece), nullptr);
      }
      ASSERT_EQ(1, result) << label;
      ASSERT_EQ(n, params.count()) << label;
      // A red-black tree is at most 2 log2(n + 1) deep.
      const double perLevel = 2 * std::log2(static_cast<double>(n) + 1) + 4;
      const unsigned long added = params.comparisons();
      EXPECT_LE(added, static_cast<unsigned long>((n + 1) * perLevel)) << label;
      EXPECT_STREQ("last", params.find(name(0).c_str())) << label;
      for (size_t i = 1; i < n; ++i) ASSERT_STREQ("1", params.find(name(i).c_str())) << label << ", " << i;
      EXPECT_EQ(nullptr, params.find(name(n).c_str())) << label;
      EXPECT_LE(params.comparisons() - added, static_cast<unsigned long>((n + 1) * perLevel)) << label;
    }
  }
}

TEST(FormData, BoundaryIsFixed) {
  vqnFormData form;
  vqnString a, b;
  form.getPartBoundary(a);
  form.getPartBoundary(b);
  std::string boundary = a.c_str();
  ASSERT_EQ(68u, boundary.size());
  EXPECT_EQ(boundary, b.c_str());
  EXPECT_EQ(std::string(27, '-'), boundary.substr(0, 27));
  EXPECT_EQ(std::string::npos, boundary.substr(27).find_first_not_of(
                                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
  std::unique_ptr<vqnTypedData> empty(form.getTypedDataAsMultipart());
  EXPECT_EQ("--" + boundary + "\r\n", fwBodyText(*empty));
  EXPECT_EQ("multipart/form-data; boundary=" + boundary, std::string(empty->type().c_str()));
}

// Python's MIME parser lists each part as name, file name and the hex of
// its bytes.
std::string parseWithPython(const vqnTypedData& body) {
  char path[] = "/tmp/fw-form-XXXXXX";
  int fd = mkstemp(path);
  std::string message = "Content-Type: " + std::string(body.type().c_str()) + "\r\n\r\n" + fwBodyText(body);
  EXPECT_EQ(static_cast<ssize_t>(message.size()), write(fd, message.data(), message.size()));
  close(fd);
  std::string command = std::string(
                            KORVANE_PYTHON3 " -c 'import email,sys\n"
                            "m=email.message_from_bytes(open(sys.argv[1],\"rb\").read())\n"
                            "for p in m.get_payload():\n"
                            "  print(p.get_param(\"name\",header=\"content-disposition\"),"
                            "p.get_filename(),p.get_content_type(),p.get_payload(decode=True).hex())' ") +
                        path;
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  unlink(path);
  return out;
}

TEST(FormData, MultipartReadsBackWithBinaryDataAndTheBoundaryInAPart) {
  vqnFormData form;
  vqnString boundary;
  form.getPartBoundary(boundary);
  form.addPart("a", "1");
  const unsigned char binary[] = {0, 1, 0xFF, '\r', '\n', 0};
  form.addPart("file", "data.bin", binary, sizeof binary, "application/octet-stream");
  std::string holdsBoundary = std::string("x\r\n--") + boundary.c_str() + "--\r\ny";
  form.addPart("tricky", holdsBoundary.c_str());
  std::unique_ptr<vqnTypedData> body(form.getTypedDataAsMultipart());
  std::string hex;
  for (char c : holdsBoundary) {
    char h[3];
    snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
    hex += h;
  }
  EXPECT_EQ("a None text/plain 31\nfile data.bin application/octet-stream 0001ff0d0a00\ntricky None text/plain " +
                hex + "\n",
            parseWithPython(*body));
}

TEST(TypedData, KeepsACopyEndedWithAZeroByte) {
  vqnTypedData d;
  char bytes[] = {'a', 0, 'b'};
  d.setData(bytes, 3, "x/y");
  bytes[0] = 'z';
  void* data = nullptr;
  unsigned long size = 0;
  d.getData(&data, &size);
  ASSERT_EQ(3u, size);
  EXPECT_EQ(0, memcmp("a\0b", data, 4));  // and the extra 0 byte
  aStreamRef stream = d.getDataStream();
  aIOLibRef lib = nullptr;
  ASSERT_EQ(0, aIO_GetLibRef(&lib, nullptr));
  char read[3] = {};
  EXPECT_EQ(0, aStream_Read(lib, stream, read, 3, nullptr));
  EXPECT_EQ(0, memcmp("a\0b", read, 3));
  EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
  aIO_ReleaseLibRef(lib, nullptr);
}

}  // namespace
