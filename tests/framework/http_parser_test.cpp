// The request parser: a table of requests, each fed whole, in two pieces
// split at every boundary and byte by byte, must give the same events; and
// the parser stops right after a request so that a pipelined one follows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aKorvane2/aHTTPRequest.h"
#include "fw_fuzz_inputs.h"
#include "fw_http.h"

namespace {

// The callbacks write what they get into one text.
struct Recorder {
  // Callbacks append here in the order they are called, so one string comparison checks the names,
  // the values and their order together. Nothing clears it between requests; a recorder kept for
  // two requests holds the events of both.
  std::string events;
};
// The const_cast holds only because each Recorder handed to aHTTPRequest_Initialize in these tests
// is a non-const object; a const one would make the write undefined.
void sURI(const char* path, const void* ref) {
  static_cast<Recorder*>(const_cast<void*>(ref))->events += std::string("uri ") + path + ";";
}
// std::to_string turns the unsigned char into its number, so kind 2 is written as "kind 2;" and
// not as a control character.
void sKind(unsigned char kind, const void* ref) {
  static_cast<Recorder*>(const_cast<void*>(ref))->events += "kind " + std::to_string(kind) + ";";
}
// The brackets show where a value begins and ends, so a value that is a single blank appears as
// "b=[ ]" and can be told from a parameter that was never reported.
void sParam(const char* name, const char* value, const void* ref) {
  static_cast<Recorder*>(const_cast<void*>(ref))->events += std::string(name) + "=[" + value + "];";
}
void sDone(const void* ref) { static_cast<Recorder*>(const_cast<void*>(ref))->events += "done;"; }
// The initialiser goes by position, so the functions must stand in the order of the struct's
// fields. At namespace scope the table outlives every parser state the tests create.
const aHTTPRequestCallbacks kCallbacks = {sURI, sKind, sParam, sDone};

// What one run of feed gave, in a form that can be compared with a table row or with another run
// over the same bytes.
struct Outcome {
  std::string events;
  int result = 0;         // 1 complete, -1 refused, 0 incomplete
  // The status code the parser gives for a refusal, such as 400 or 431; the table expects 0 here
  // for complete and for incomplete requests.
  unsigned refusal = 0;
  size_t used = 0;        // bytes taken in all
};

// Feeds the pieces until the request completes or is refused.
Outcome feed(const std::string& bytes, const std::vector<size_t>& cuts) {
  Recorder r;
  // The state comes from new without an initialiser, so it must go through aHTTPRequest_Initialize
  // before any other call looks at it.
  auto* state = new aHTTPRequestState;
  aHTTPRequest_Initialize(state, &kCallbacks, &r);
  Outcome o;
  size_t at = 0;
  // Each entry is the offset just past a piece. Cuts {5} on 20 bytes give the pieces 0 to 4 and 5
  // to 19; no cuts give one piece. The cuts must ascend and stay within the request, since end -
  // at is unsigned and would wrap to a huge length.
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    uint32_t used = 0;
    int result = aHTTPRequest_AddBytes(state, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                       static_cast<uint32_t>(end - at), &used);
    // Added before the result is looked at, so that the bytes of the piece that completes the
    // request are counted too.
    o.used += used;
    // The next piece starts at the cut, not at the count of bytes used: a call that returns 0 is
    // expected to have taken its whole piece, and after any other result the loop ends.
    at = end;
    // Nothing is fed after a completion or a refusal. If the pieces run out first, o.result keeps
    // its initial 0, which stands for incomplete.
    if (result != 0) {
      o.result = result;
      break;
    }
  }
  o.events = r.events;
  o.refusal = aHTTPRequest_Refusal(state);
  delete state;
  return o;
}

// One row of the table. The events of a refused request are those reported before the refusal, so
// they may be empty or stop after the uri.
struct Case {
  const char* name;
  // A std::string carries its own length, so a request may hold a NUL; such rows need the s
  // suffix, as a plain literal would end at the first NUL.
  std::string request;
  std::string events;
  int result;
  unsigned refusal;
};

// Long enough to be refused as a path, a method or a header name, while two of them joined by a
// blank pass as a header value. It must stay above kCases, whose rows are built from it:
// initialisation within a file runs from top to bottom.
const std::string kBig(3000, 'x');

// A header line of "X-A:" and the given number of further words.
std::string wordsLine(int words) {
  // "X-A:" is itself the first word, so wordsLine(254) makes a line of 255 words and
  // wordsLine(255) one of 256. Adding " Content-Length: 3" to the first gives 257.
  std::string line = "X-A:";
  for (int i = 0; i < words; ++i) line += " w";
  return line;
}

using namespace std::string_literals;  // texts that hold a NUL

// Query parameters are expected before the kind and the uri, body parameters after them:
// "/index.html?a=1" gives "a=[1];kind 0;uri /index.html;", a posted "a=1" gives "uri /f;a=[1];". A
// path without a dot reports no kind, an unknown extension kind 0. Only a parameter with both a
// name and a value is reported. Empty events with -1 mean that the request line was refused before
// its target was reported; a wrong version still leaves "uri /a;".
const Case kCases[] = {
    {"query", "GET /index.html?a=1&b=x+y HTTP/1.1\r\n\r\n", "a=[1];b=[x y];kind 0;uri /index.html;done;", 1, 0},
    {"kind js any case", "GET /app.JS HTTP/1.1\r\nHost: h\r\n\r\n", "kind 2;uri /app.JS;done;", 1, 0},
    {"kind unknown", "GET /p.png HTTP/1.1\r\n\r\n", "kind 0;uri /p.png;done;", 1, 0},
    {"kind css before query", "GET /d.v/s.css?x=a.js HTTP/1.1\r\n\r\n", "x=[a.js];kind 1;uri /d.v/s.css;done;", 1, 0},
    {"no dot", "GET /plain HTTP/1.1\r\n\r\n", "uri /plain;done;", 1, 0},
    {"escapes", "GET /?a=%41%2f&b=%zz&c=x%0Ay&d=q%01r HTTP/1.1\r\n\r\n",
     "a=[A/];b=[ ];c=[x\ny];d=[q];uri /;done;", 1, 0},
    {"high and control bytes", "GET /?a=%FFz&b=%07 HTTP/1.1\r\n\r\n", "a=[ z];uri /;done;", 1, 0},
    {"incomplete params", "GET /?a=1&b HTTP/1.1\r\n\r\n", "a=[1];uri /;done;", 1, 0},
    {"empty name or value", "GET /?=1&a= HTTP/1.1\r\n\r\n", "uri /;done;", 1, 0},
    {"ampersand in name", "GET /?a&b=2 HTTP/1.1\r\n\r\n", "a&b=[2];uri /;done;", 1, 0},
    {"cut escape", "GET /?a=x%4 HTTP/1.1\r\n\r\n", "a=[x];uri /;done;", 1, 0},
    {"post body", "POST /f HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2", "uri /f;a=[1];b=[2];done;", 1, 0},
    {"post body with blanks and line ends", "POST /f HTTP/1.1\r\ncontent-length:  9\r\n\r\na=1 2&b\r\n",
     "uri /f;a=[1 2];done;", 1, 0},
    {"form body with its closing line end", "POST /f HTTP/1.1\r\nContent-Length: 11\r\n\r\na=1&b=x+y\r\n",
     "uri /f;a=[1];b=[x y];done;", 1, 0},
    {"long header value", "GET /x HTTP/1.1\r\nCookie: " + kBig + " " + kBig + "\r\n\r\n", "uri /x;done;", 1, 0},
    {"blank lines first", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", "uri /x;done;", 1, 0},
    {"header without value", "GET /x HTTP/1.1\r\nX-Empty:\r\nHost: h\r\n\r\n", "uri /x;done;", 1, 0},
    {"headers unfinished", "GET /x HTTP/1.1\r\nHost: h\r\n", "uri /x;", 0, 0},
    {"body short", "POST /f HTTP/1.1\r\nContent-Length: 9\r\n\r\na=1", "uri /f;", 0, 0},
    {"bad length", "POST /f HTTP/1.1\r\nContent-Length: 7x\r\n\r\na=1&b=2", "uri /f;", -1, 400},
    {"oversized length", "POST /f HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "uri /f;", -1, 413},
    {"chunked body", "POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "uri /f;", -1, 411},
    {"path too long", "GET /" + kBig + " HTTP/1.1\r\n\r\n", "", -1, 414},
    {"method too long", kBig + " / HTTP/1.1\r\n\r\n", "", -1, 400},
    {"header name too long", "GET / HTTP/1.1\r\n" + kBig + ": v\r\n\r\n", "uri /;", -1, 431},
    {"headers too large", "GET / HTTP/1.1\r\n" + std::string(70000, 'h') + "\r\n\r\n", "uri /;", -1, 431},
    {"no path", "GET\r\n\r\n", "", -1, 400},
    // Repeated lengths must agree, or the body and the next request would
    // be framed differently by whoever else reads the stream.
    {"equal repeated lengths", "POST /f HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nq=1",
     "uri /f;q=[1];done;", 1, 0},
    {"different repeated lengths", "POST /f HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nq=1",
     "uri /f;", -1, 400},
    {"different lengths, the first zero", "POST /f HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 3\r\n\r\nq=1",
     "uri /f;", -1, 400},
    // The word count of a line never wraps back to a header name: a line of
    // more than 255 words is refused, one of 255 is taken.
    {"255 words on a line", "GET /w HTTP/1.1\r\n" + wordsLine(254) + "\r\n\r\n", "uri /w;done;", 1, 0},
    {"a length after 255 words", "POST /w HTTP/1.1\r\n" + wordsLine(255) + " Content-Length: 3\r\n\r\nq=1", "uri /w;",
     -1, 431},
    {"a length after 254 words", "POST /w HTTP/1.1\r\n" + wordsLine(254) + " Content-Length: 3\r\n\r\nq=1", "uri /w;",
     -1, 431},
    {"fuzz: token index wrap", fuzzInput("http_server-tokenindex-wrap"), "uri /;", -1, 431},
    // A header's name is the text before its first colon (any case), its
    // value the rest of the line without the blanks around it: however the
    // framing headers are spelt, the body is read as the body, never as a
    // second request.
    {"length without a blank", "POST /f HTTP/1.1\r\nContent-Length:19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", "uri /f;done;", 1,
     0},
    {"length in mixed case with tabs", "POST /f HTTP/1.1\r\ncOnTeNt-LeNgTh:\t3 \t\r\n\r\nq=1", "uri /f;q=[1];done;", 1, 0},
    {"blank before the colon", "POST /f HTTP/1.1\r\nContent-Length : 19\r\n\r\nGET /x HTTP/1.1\r\n\r\n", "uri /f;", -1,
     400},
    {"tab before the colon", "GET /x HTTP/1.1\r\nHost\t: h\r\n\r\n", "uri /x;", -1, 400},
    {"folded line", "GET /x HTTP/1.1\r\nHost: h\r\n  more\r\n\r\n", "uri /x;", -1, 400},
    {"line without a colon", "GET /x HTTP/1.1\r\nHost h\r\n\r\n", "uri /x;", -1, 400},
    {"word without a colon", "GET /x HTTP/1.1\r\nHost\r\n\r\n", "uri /x;", -1, 400},
    {"chunked without a blank", "POST /f HTTP/1.1\r\nTransfer-Encoding:chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n", "uri /f;",
     -1, 411},
    {"chunked in lower case", "POST /f HTTP/1.1\r\ntransfer-encoding:\tchunked\r\n\r\n", "uri /f;", -1, 411},
    {"different lengths, the second without a blank",
     "POST /f HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:4\r\n\r\nq=1&", "uri /f;", -1, 400},
    {"equal lengths in two spellings", "POST /f HTTP/1.1\r\nContent-Length: 3\r\nCONTENT-LENGTH:3\r\n\r\nq=1",
     "uri /f;q=[1];done;", 1, 0},
    {"length of two words", "POST /f HTTP/1.1\r\nContent-Length: 3 4\r\n\r\nq=1", "uri /f;", -1, 400},
    {"empty length", "POST /f HTTP/1.1\r\nContent-Length:\r\n\r\n", "uri /f;", -1, 400},
    {"colons in a value", "GET /x HTTP/1.1\r\nHost:h:80\r\nX-Time: 12:00 : 01\r\n\r\n", "uri /x;done;", 1, 0},
    {"a length named in a value", "GET /x HTTP/1.1\r\nX-A:Content-Length: 5\r\n\r\n", "uri /x;done;", 1, 0},
    // Bytes that are not HTTP in the header section: readers that drop them,
    // stop at them or end a line at them would each find other headers.
    {"bare CR inside a name", "POST /f HTTP/1.1\r\nContent-Le\rngth: 3\r\n\r\nq=1", "uri /f;", -1, 400},
    {"NUL inside a name", "POST /f HTTP/1.1\r\nContent-Length\0X: 3\r\n\r\nq=1"s, "uri /f;", -1, 400},
    {"bare CR inside a length", "POST /f HTTP/1.1\r\nContent-Length: 1\r9\r\n\r\nq=1", "uri /f;", -1, 400},
    {"bare CR hiding a length", "POST /f HTTP/1.1\r\nX: a\rContent-Length: 3\r\n\r\nq=1", "uri /f;", -1, 400},
    {"bare CR in the request line", "GET /x\r HTTP/1.1\r\n\r\n", "", -1, 400},
    {"bare CR before the end of the headers", "GET /x HTTP/1.1\r\n\r\r\n", "uri /x;", -1, 400},
    {"vertical tab in a name", "POST /f HTTP/1.1\r\nContent-Length\x0b: 3\r\n\r\nq=1", "uri /f;", -1, 400},
    {"empty name", "POST /f HTTP/1.1\r\n: 3\r\n\r\nq=1", "uri /f;", -1, 400},
    {"separator in a name", "GET /x HTTP/1.1\r\nX(a): 1\r\n\r\n", "uri /x;", -1, 400},
    {"byte above 127 in a name", "GET /x HTTP/1.1\r\nX\xC3\xA9: 1\r\n\r\n", "uri /x;", -1, 400},
    {"NUL in a value", "GET /x HTTP/1.1\r\nX: a\0b\r\n\r\n"s, "uri /x;", -1, 400},
    {"control character in a value", "GET /x HTTP/1.1\r\nX: a\x1b[0m\r\n\r\n", "uri /x;", -1, 400},
    {"DEL in a value", "GET /x HTTP/1.1\r\nX: a\x7f\r\n\r\n", "uri /x;", -1, 400},
    // What HTTP allows is read as before.
    {"every token character in a name", "GET /x HTTP/1.1\r\n!#$%&'*+-.^_`|~09azAZ: 1\r\n\r\n", "uri /x;done;", 1, 0},
    {"tabs, bytes above 127 and symbols in a value",
     "GET /x HTTP/1.1\r\nX: \ta\tb \xC3\xA9 \x80\xff \"q\" (c) ~\t\r\n\r\n", "uri /x;done;", 1, 0},
    {"line ends without CR", "POST /f HTTP/1.1\nContent-Length: 3\n\nq=1", "uri /f;q=[1];done;", 1, 0},
    // The request line is "method SP target SP version" and nothing else:
    // words after the version, or a target cut at a NUL, would be read as
    // another request by whoever else reads the stream.
    {"words after the version", "GET /a HTTP/1.1 Content-Length: 3\r\n\r\nq=1", "uri /a;", -1, 400},
    {"blank after the version", "GET /a HTTP/1.1 \r\n\r\n", "uri /a;", -1, 400},
    {"no version", "GET /a\r\n\r\n", "", -1, 400},
    {"two blanks", "GET  /a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"blank before the method", " GET /a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"tab between the parts", "GET\t/a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"control byte in the method", "G\x01T /a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"DEL in the method", "GE\x7f /a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"separator in the method", "GE(T /a HTTP/1.1\r\n\r\n", "", -1, 400},
    {"NUL in the target", "GET /a\0.html?a=1 HTTP/1.1\r\n\r\n"s, "", -1, 400},
    {"tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n", "", -1, 400},
    {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", "", -1, 400},
    {"HTTP/2.0", "GET /a HTTP/2.0\r\n\r\n", "uri /a;", -1, 505},
    {"HTTP/0.9", "GET /a HTTP/0.9\r\n\r\n", "uri /a;", -1, 505},
    {"version in lower case", "GET /a http/1.1\r\n\r\n", "uri /a;", -1, 400},
    {"version of three digits", "GET /a HTTP/1.10\r\n\r\n", "uri /a;", -1, 400},
    {"version cut short", "GET /a HTTP/1.\r\n\r\n", "uri /a;", -1, 400},
    {"NUL after the version", "GET /a HTTP/1.1\0\r\n\r\n"s, "uri /a;", -1, 400},
    {"HTTP/1.0", "GET /a?b=1 HTTP/1.0\r\n\r\n", "b=[1];uri /a;done;", 1, 0},
    {"HEAD", "HEAD /a.css HTTP/1.1\r\n\r\n", "kind 1;uri /a.css;done;", 1, 0},
    {"other method", "OPTIONS * HTTP/1.1\r\n\r\n", "uri *;done;", 1, 0},
    {"byte above 127 in the target", "GET /\xC3\xA9 HTTP/1.1\r\n\r\n", "uri /\xC3\xA9;done;", 1, 0},
};

// The fixture has no state of its own; it only ties the type Case to TEST_P, so that GetParam
// returns a row.
class ParserCase : public ::testing::TestWithParam<Case> {};

// Only the unsplit run is held against the table; the split runs are held against that run. A
// wrong row therefore fails once, while a parser that loses state between calls fails at the split
// concerned.
TEST_P(ParserCase, SameEventsHoweverSplit) {
  const Case& c = GetParam();
  Outcome whole = feed(c.request, {});
  EXPECT_EQ(c.events, whole.events);
  EXPECT_EQ(c.result, whole.result);
  EXPECT_EQ(c.refusal, whole.refusal);
  // The byte count is checked for complete requests alone: the table does not say how far a
  // refused one is read. Each complete row must thus end with its request's last byte.
  if (c.result == 1) {
    EXPECT_EQ(c.request.size(), whole.used);
  }
  // Long inputs: every split near the ends and a sample in between.
  for (size_t cut = 1; cut < c.request.size(); cut += (cut > 64 && cut + 64 < c.request.size()) ? 97 : 1) {
    // Both pieces hold at least one byte, since cut runs from 1 to below the size. Cuts 1 to 65
    // are taken singly; in a request of 3000 bytes the next is 162, a step of 97. The ASSERTs
    // below stop at the first split that differs, so one fault is not reported for every later
    // cut.
    Outcome two = feed(c.request, {cut});
    ASSERT_EQ(whole.events, two.events) << "split at " << cut;
    ASSERT_EQ(whole.result, two.result) << "split at " << cut;
  }
  // Each byte costs a call to the parser, so the longest rows, such as the one with 70000 bytes of
  // header, are left to the two-piece runs.
  if (c.request.size() < 4096) {
    std::vector<size_t> bytewise;
    // The cuts run from 1 to the size less one, and feed adds the size itself, so n bytes make n
    // pieces of one byte.
    for (size_t i = 1; i < c.request.size(); ++i) bytewise.push_back(i);
    Outcome bytes = feed(c.request, bytewise);
    EXPECT_EQ(whole.events, bytes.events);
    EXPECT_EQ(whole.result, bytes.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ParserCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so "HTTP/2.0" becomes "HTTP_2_0". The results must
                           // also be unique: two rows whose names differ in punctuation alone
                           // would clash.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The caller finds the next request by the count of bytes used, so this count must leave out
// everything behind the body.
TEST(Parser, StopsAfterARequestSoThatPipelinedOnesFollow) {
  const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1";
  const std::string second = "GET /b?y=2 HTTP/1.1\r\n\r\n";
  const std::string both = first + second;
  Recorder r;
  aHTTPRequestState state;
  aHTTPRequest_Initialize(&state, &kCallbacks, &r);
  uint32_t used = 0;
  ASSERT_EQ(1, aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(both.data()),
                                     static_cast<uint32_t>(both.size()), &used));
  // The first request has 42 bytes (18 for its first line, 19 for the length, 2 for the blank
  // line, 3 of body), though all 65 were offered.
  EXPECT_EQ(first.size(), used);
  // A completed request takes nothing more.
  EXPECT_EQ(0, aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(both.data()) + used, 5, &used));
  // The call above reads used for its start offset before the parser overwrites it, so it offered
  // "GET /", the beginning of the second request, and 0 shows that none of it was taken.
  EXPECT_EQ(0u, used);
  // Initialising again makes the completed state ready for another request; the recorder is the
  // same, so the events of the second follow those of the first.
  aHTTPRequest_Initialize(&state, &kCallbacks, &r);
  ASSERT_EQ(1, aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(second.data()),
                                     static_cast<uint32_t>(second.size()), &used));
  EXPECT_EQ("uri /a;x=[1];done;y=[2];uri /b;done;", r.events);
}

// Without a Connection header the version decides: HTTP/1.1 stays open, HTTP/1.0 closes. The
// header overrides this either way, in any case and at any place in its comma-separated list,
// whereas "close" in another header counts for nothing.
TEST(Parser, TellsWhetherTheClientAsksToClose) {
  struct {
    const char* request;
    int close;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nX-Note: close\r\n\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 1},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nConnection:close\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\nCONNECTION:\tkeep-alive ,close \r\n\r\n", 1},
      {"GET / HTTP/1.0\r\nconnection:keep-alive\r\n\r\n", 0},
  };
  // Every row gets a fresh state and recorder, so an option seen in one request cannot carry over
  // to the next row.
  for (const auto& c : cases) {
    Recorder r;
    aHTTPRequestState state;
    aHTTPRequest_Initialize(&state, &kCallbacks, &r);
    // Byte by byte: the options may come in any pieces.
    for (const char* p = c.request; *p; ++p)
      aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(p), 1, nullptr);
    // Asked after the last byte, when the whole header section has been read; the results of the
    // single calls are not looked at.
    EXPECT_EQ(c.close, aHTTPRequest_WantsClose(&state)) << c.request;
  }
}

// The method must match as a whole and in upper case: "HEADER" begins with HEAD and "head" differs
// only in case, yet neither counts.
TEST(Parser, TellsAHeadRequest) {
  struct {
    const char* request;
    int head;
  } cases[] = {
      {"HEAD / HTTP/1.1\r\n\r\n", 1},
      {"HEAD / HTTP/1.0\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"head / HTTP/1.1\r\n\r\n", 0},  // methods are case-sensitive
      {"HEADER / HTTP/1.1\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    Recorder r;
    aHTTPRequestState state;
    aHTTPRequest_Initialize(&state, &kCallbacks, &r);
    // The loop ends at the text's NUL, so these requests cannot hold one. The count of bytes used
    // is not wanted here, hence the null pointer for it.
    for (const char* p = c.request; *p; ++p)
      aHTTPRequest_AddBytes(&state, reinterpret_cast<const unsigned char*>(p), 1, nullptr);
    EXPECT_EQ(c.head, aHTTPRequest_IsHead(&state)) << c.request;
  }
}

// Going over a limit is no refusal: of 100 name characters the first 63 are kept, of 600 value
// characters the first 511, the rest is dropped and the request still completes.
TEST(Parser, LongNamesAndValuesAreCutAtTheirLimits) {
  const std::string name(100, 'n'), value(600, 'v');
  Outcome o = feed("GET /?" + name + "=" + value + " HTTP/1.1\r\n\r\n", {});
  EXPECT_EQ(std::string(63, 'n') + "=[" + std::string(511, 'v') + "];uri /;done;", o.events);
}

// A row's index must equal its kind, and the request table above relies on the same numbers: "kind
// 1" for css, "kind 2" for js. A new row has to go before the empty one, and the counts here must
// grow with it.
TEST(Parser, MimeTableEndsWithAnEmptyRow) {
  const char* extensions[] = {"html", "css", "js", "jpg"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(i, aHTTPMimeTypes[i].kind);
    EXPECT_STREQ(extensions[i], aHTTPMimeTypes[i].extension);
  }
  // The null type marks the end, so code that walks the table can stop without knowing its length.
  EXPECT_EQ(nullptr, aHTTPMimeTypes[4].type);
}

}  // namespace
