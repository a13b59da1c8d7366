// Filter streams: zlib, base64, URL escapes and the missing secure socket.

#include <string.h>

#include <string>
#include <vector>

#include "aKorvane2/aStreamFilter.h"
#include "fw_streams.h"
#include "fw_support.h"

namespace {

// Runs the filters over streams in memory and compares exact bytes and final codes. encode pushes
// data through a writing filter into a buffer and reads the buffer once the filter is destroyed;
// decode fills a buffer first and drains it through a reading filter, handing back the code that
// ended it. Tests that need input to arrive in pieces put a pipe below the filter instead, and the
// one for a failing base uses a scripted source. A filter is destroyed before the stream it sits
// on.
class FwFilter : public FwLib {
 protected:
  // Encodes data through a writing filter into a buffer and returns the buffer's content.
  std::string encode(int (*create)(aIOLibRef, aStreamRef, uint32_t, aStreamRef*, aErr*), const std::string& data,
                     bool byteWise = false) {
    aStreamRef buffer = nullptr;
    aStreamRef filter = nullptr;
    EXPECT_EQ(0, aStreamBuffer_Create(lib, 256, &buffer, nullptr));
    EXPECT_EQ(aErrNone, AERR(create(lib, buffer, aFilterWrite, &filter, ERR)));
    // Single-byte writes force the filter to carry unfinished groups from call to call; the result
    // must not depend on how the data was cut.
    if (byteWise) {
      for (char c : data) EXPECT_EQ(0, aStream_Write(lib, filter, &c, 1, nullptr));
    } else if (!data.empty()) {
      EXPECT_EQ(0, aStream_Write(lib, filter, data.data(), data.size(), nullptr));
    }
    // The content is fetched only after this call, because padding or the end of a zlib stream
    // can't be settled while more data may follow.
    EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, filter, ERR)));
    std::string out = contentOf(buffer);
    aStream_Destroy(lib, buffer, nullptr);
    return out;
  }
  // Decodes text through a reading filter; last gets the code that ended it.
  std::string decode(int (*create)(aIOLibRef, aStreamRef, uint32_t, aStreamRef*, aErr*), const std::string& text,
                     aErr* last) {
    aStreamRef buffer = nullptr;
    aStreamRef filter = nullptr;
    EXPECT_EQ(0, aStreamBuffer_Create(lib, 256, &buffer, nullptr));
    if (!text.empty()) aStream_Write(lib, buffer, text.data(), text.size(), nullptr);
    EXPECT_EQ(aErrNone, AERR(create(lib, buffer, aFilterRead, &filter, ERR)));
    std::string out = drain(lib, filter, last);
    // Destroying must succeed even when the reading ended in an error, since the tests on damaged
    // input come through here too.
    EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, filter, ERR)));
    aStream_Destroy(lib, buffer, nullptr);
    return out;
  }
  std::string contentOf(aStreamRef buffer) {
    size_t count = 0;
    const void* data = nullptr;
    aStreamBuffer_Get(lib, buffer, &count, &data, nullptr);
    // With a count of 0 the pointer is not used, so it may still be null.
    return count ? std::string(static_cast<const char*>(data), count) : std::string();
  }
};

TEST_F(FwFilter, CreationChecks) {
  unsigned char memory[4];
  aStreamRef readOnly = nullptr;
  ScriptedSource source;
  // The source offers only a get function, so the stream can't be written; a writing filter over
  // it must be refused with aErrMode.
  ASSERT_EQ(0, aStream_Create(lib, ScriptedSource::get, nullptr, nullptr, nullptr, &source, &readOnly, nullptr));
  aStreamRef memoryStream = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, memory, sizeof memory, &memoryStream, nullptr));
  for (auto create : {aStream_CreateZLibFilter, aStream_CreateBase64Filter, aStream_CreateURLFilter}) {
    // The made-up address is never followed. It only shows whether a failed creation touches the
    // result: the check for nullptr below expects it to be cleared.
    aStreamRef filter = reinterpret_cast<aStreamRef>(0x1);
    EXPECT_EQ(aErrParam, AERR(create(lib, memoryStream, 2, &filter, ERR)));
    EXPECT_EQ(aErrParam, AERR(create(lib, nullptr, 0, &filter, ERR)));
    EXPECT_EQ(aErrParam, AERR(create(lib, memoryStream, 0, nullptr, ERR)));
    EXPECT_EQ(aErrMode, AERR(create(lib, readOnly, aFilterWrite, &filter, ERR)));
    EXPECT_EQ(nullptr, filter);
    // A filter's own state is no stream base check word of another kind.
    aStreamRef good = nullptr;
    ASSERT_EQ(0, create(lib, memoryStream, aFilterRead, &good, nullptr));
    size_t count;
    EXPECT_EQ(aErrParam, AERR(aStreamBuffer_Get(lib, good, &count, nullptr, ERR)));
    aStream_Destroy(lib, good, nullptr);
  }
  // Unlike the three filters above, the secure socket call must leave the result alone, and a
  // second call must be refused just as the first.
  aStreamRef untouched = reinterpret_cast<aStreamRef>(0x1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(aErrUnimplemented, AERR(aStream_CreateSSLFilter(lib, memoryStream, nullptr, nullptr, &untouched, ERR)));
  }
  EXPECT_EQ(reinterpret_cast<aStreamRef>(0x1), untouched);
  aStream_Destroy(lib, readOnly, nullptr);
  aStream_Destroy(lib, memoryStream, nullptr);
}

TEST_F(FwFilter, Base64Encoding) {
  const struct {
    std::string data;
    // The last case covers both special ends of the alphabet: FF FE FD splits into the 6-bit
    // values 63, 63, 59 and 61, which gives "//79".
    std::string text;
  } cases[] = {{"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {"", ""}, {"\xFF\xFE\xFD", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, encode(aStream_CreateBase64Filter, c.data)) << c.data;
    EXPECT_EQ(c.text, encode(aStream_CreateBase64Filter, c.data, true)) << c.data;
  }
  // 57 bytes make 19 groups, 76 characters, and the full line is ended at once although no data
  // follows: 76 + 2 = 78.
  std::string text57 = encode(aStream_CreateBase64Filter, std::string(57, 'x'));
  EXPECT_EQ(78u, text57.size());
  EXPECT_EQ("\r\n", text57.substr(76));
  // A line break may follow the padding; none is added at the end otherwise.
  std::string text56 = encode(aStream_CreateBase64Filter, std::string(56, 'x'));
  EXPECT_EQ(78u, text56.size());
  EXPECT_EQ("=\r\n", text56.substr(75));
  std::string text53 = encode(aStream_CreateBase64Filter, std::string(53, 'x'));
  EXPECT_EQ(72u, text53.size());
  EXPECT_EQ('=', text53.back());
}

TEST_F(FwFilter, Base64Decoding) {
  // Bytes outside the alphabet, such as blanks, line ends and UTF-8 bytes, are skipped even inside
  // a group. The literal with \xA9 is split in two because the F after it would otherwise be read
  // as another hex digit. None of these inputs counts as an error: each ends in aErrEOF.
  const struct {
    std::string text;
    std::string data;
    aErr last;
  } cases[] = {
      {"\r\nTWE=", "Ma", aErrEOF},
      {"TWFu", "Man", aErrEOF},
      {"TQ==TWFu", "M", aErrEOF},  // stops at the first padded group
      {"TW Fu\r\nTW\xC3\xA9" "Fu", "ManMan", aErrEOF},
      {"==TWFu", "Man", aErrEOF},  // "=" in the first two positions is skipped
      {"TWF", "", aErrEOF},        // an unfinished group gives nothing
  };
  for (const auto& c : cases) {
    aErr last = aErrNone;
    EXPECT_EQ(c.data, decode(aStream_CreateBase64Filter, c.text, &last)) << c.text;
    EXPECT_EQ(c.last, last) << c.text;
  }
}

TEST_F(FwFilter, Base64DecoderKeepsAGroupSplitByAPipe) {
  aStreamRef pipe = nullptr;
  aStreamRef filter = nullptr;
  ASSERT_EQ(0, aStream_CreatePipe(lib, &pipe, nullptr));
  ASSERT_EQ(0, aStream_CreateBase64Filter(lib, pipe, aFilterRead, &filter, nullptr));
  // Six characters are one whole group and half of the next, so only three bytes can be decoded so
  // far.
  aStream_Write(lib, pipe, "TWFuTW", 6, nullptr);
  char out[6] = {};
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, filter, out, 3, ERR)));
  unsigned char byte;
  // The filter has already met "TW" but can't give a byte yet. It must report aErrNotReady, keep
  // the two characters and stay usable: "Fu" completes the group below, and losing the first half
  // would spoil the second "Man".
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, filter, &byte, 1, ERR)));
  aStream_Write(lib, pipe, "Fu", 2, nullptr);
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, filter, out + 3, 3, ERR)));
  EXPECT_EQ(0, memcmp(out, "ManMan", 6));
  aStream_Destroy(lib, filter, nullptr);
  aStream_Destroy(lib, pipe, nullptr);
}

TEST_F(FwFilter, URLEscapes) {
  EXPECT_EQ("a%20b%2Fc", encode(aStream_CreateURLFilter, "a b/c"));
  // The percent sign is escaped itself, so "%50" in the data becomes "%2550" and decodes back to
  // "%50", not to "P".
  EXPECT_EQ("%22q%22%2B1%2550", encode(aStream_CreateURLFilter, "\"q\"+1%50"));
  // Two cases are stricter than general URL decoding: "%41" stands for a plain "A", which needs no
  // escape, and "%2b" has a lower-case digit; both end in aErrIO. What came before the bad escape
  // is still delivered, here the "x".
  const struct {
    std::string text;
    std::string data;
    aErr last;
  } cases[] = {
      {"%2B", "+", aErrEOF},           {"a%20b%2Fc", "a b/c", aErrEOF}, {"%2550", "%50", aErrEOF},
      {"x%41", "x", aErrIO},           {"%2b", "", aErrIO},             {"%22end%22", "\"end\"", aErrEOF},
  };
  for (const auto& c : cases) {
    aErr last = aErrNone;
    EXPECT_EQ(c.data, decode(aStream_CreateURLFilter, c.text, &last)) << c.text;
    EXPECT_EQ(c.last, last) << c.text;
  }
}

TEST_F(FwFilter, ZLibRoundTripThroughMemory) {
  std::string data;
  // 37 is odd, so the 100 values modulo 256 all differ and zlib finds no repeated strings to
  // shorten.
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37);
  std::vector<unsigned char> memory(1024, 0);
  aStreamRef base = nullptr;
  aStreamRef filter = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, memory.data(), memory.size(), &base, nullptr));
  ASSERT_EQ(aErrNone, AERR(aStream_CreateZLibFilter(lib, base, aFilterWrite, &filter, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, filter, data.data(), data.size(), ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, filter, ERR)));
  aStream_Destroy(lib, base, nullptr);
  EXPECT_EQ(0x78, memory[0]);  // zlib header
  // The second stream covers all 1024 bytes, so zeros follow the compressed data. The filter has
  // to stop at the end mark inside the zlib data, not at the end of its base.
  ASSERT_EQ(0, aStream_CreateMemory(lib, memory.data(), memory.size(), &base, nullptr));
  ASSERT_EQ(aErrNone, AERR(aStream_CreateZLibFilter(lib, base, aFilterRead, &filter, ERR)));
  // Writing to a reading filter is refused and leaves it readable.
  EXPECT_EQ(aErrMode, AERR(aStream_Write(lib, filter, "xy", 2, ERR)));
  aErr last = aErrNone;
  EXPECT_EQ(data, drain(lib, filter, &last));
  EXPECT_EQ(aErrEOF, last);
  unsigned char byte;
  // The end is lasting: another read after the drain gives aErrEOF again.
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, filter, &byte, 1, ERR)));
  aStream_Destroy(lib, filter, nullptr);
  aStream_Destroy(lib, base, nullptr);
}

TEST_F(FwFilter, ZLibOverAPipeThatDeliversInHalves) {
  std::string data;
  // The largest product, 39999 * 39999, is about 1.6 billion and still fits an int of 32 bits.
  for (int i = 0; i < 40000; ++i) data += static_cast<char>((i * i) >> 3);
  std::string compressed = encode(aStream_CreateZLibFilter, data);
  aStreamRef pipe = nullptr;
  aStreamRef filter = nullptr;
  ASSERT_EQ(0, aStream_CreatePipe(lib, &pipe, nullptr));
  ASSERT_EQ(0, aStream_CreateZLibFilter(lib, pipe, aFilterRead, &filter, nullptr));
  size_t half = compressed.size() / 2;
  aStream_Write(lib, pipe, compressed.data(), half, nullptr);
  aErr last = aErrNone;
  std::string out = drain(lib, filter, &last);
  // Running dry in the middle is not a failure. The filter keeps its inflate state, so the second
  // drain continues where the first stopped and the two outputs are joined.
  EXPECT_EQ(aErrNotReady, last);
  EXPECT_LT(out.size(), data.size());
  aStream_Write(lib, pipe, compressed.data() + half, compressed.size() - half, nullptr);
  out += drain(lib, filter, &last);
  EXPECT_EQ(aErrEOF, last);
  EXPECT_EQ(data, out);
  aStream_Destroy(lib, filter, nullptr);
  aStream_Destroy(lib, pipe, nullptr);
}

TEST_F(FwFilter, ZLibReportsCorruptAndCutShortData) {
  std::string data(5000, 'a');
  std::string compressed = encode(aStream_CreateZLibFilter, data);
  aErr last = aErrNone;
  std::string corrupt = compressed;
  // A zlib stream names its method in the low four bits of the first byte, 8 for deflate; 0 there
  // must be refused.
  corrupt[0] = 0x00;  // bad header
  decode(aStream_CreateZLibFilter, corrupt, &last);
  EXPECT_EQ(aErrIO, last);
  // The last four bytes of a zlib stream are the checksum of the data. Cutting three leaves the
  // compressed data whole but the checksum unfinished, and that must be aErrIO, not a normal end.
  std::string cut = decode(aStream_CreateZLibFilter, compressed.substr(0, compressed.size() - 3), &last);
  EXPECT_EQ(aErrIO, last);
  // The comma makes decode run before last is read. The undamaged text must still end normally,
  // which ties the two errors above to the damage.
  EXPECT_EQ(aErrEOF, (decode(aStream_CreateZLibFilter, compressed, &last), last));
}

// A base that fails: a filter over it stays failed.
TEST_F(FwFilter, ZLibFailureOfTheBaseIsFinal) {
  ScriptedSource source;
  // The base gives one byte, the start of a zlib header, and then fails, so the filter meets the
  // error while it still needs input.
  source.script = "\x78";
  source.endCode = aErrConnection;
  aStreamRef base = nullptr;
  aStreamRef filter = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, ScriptedSource::get, nullptr, nullptr, nullptr, &source, &base, nullptr));
  ASSERT_EQ(0, aStream_CreateZLibFilter(lib, base, aFilterRead, &filter, nullptr));
  unsigned char byte;
  EXPECT_EQ(aErrConnection, AERR(aStream_Read(lib, filter, &byte, 1, ERR)));
  // The first read passes on the base's own code; later ones give aErrIO.
  EXPECT_EQ(aErrIO, AERR(aStream_Read(lib, filter, &byte, 1, ERR)));
  aStream_Destroy(lib, filter, nullptr);
  aStream_Destroy(lib, base, nullptr);
}

}  // namespace
