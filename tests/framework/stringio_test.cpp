// vqnStringIO: strings from and to streams, lines with a time limit.

#include <chrono>
#include <string>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnStringIO.h"
#include "fw_streams.h"
#include "fw_support.h"

namespace {

using FwStringIO = FwLib;

TEST_F(FwStringIO, FromAndToStreams) {
  aStreamRef buffer = nullptr;
  ASSERT_EQ(0, aStreamBuffer_Create(lib, 32, &buffer, nullptr));
  vqnStringIO text;
  text = "first";
  // Writes the closing zero as well. Without it the first read below would run on and return
  // "firstsecond".
  EXPECT_EQ(aErrNone, text.writeToStream(buffer));
  aStream_Write(lib, buffer, "second", 6, nullptr);
  vqnStringIO first(buffer);  // up to the zero byte
  EXPECT_STREQ("first", first.c_str());
  vqnStringIO second(buffer);  // up to the end
  EXPECT_STREQ("second", second.c_str());
  // A missing stream is reported by the return value here, while the constructor and getStream
  // report failure by exception.
  EXPECT_EQ(aErrParam, text.writeToStream(nullptr));
  aStream_Destroy(lib, buffer, nullptr);

  aStreamRef pipe = nullptr;
  ASSERT_EQ(0, aStream_CreatePipe(lib, &pipe, nullptr));
  try {
    // An empty pipe is not at its end, so the constructor cannot take it for an empty string and
    // has to raise.
    vqnStringIO fromEmptyPipe(pipe);
    ADD_FAILURE() << "no exception";
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrNotReady, e.code());
    EXPECT_STREQ("creating string from stream", e.text());
  }
  aStream_Destroy(lib, pipe, nullptr);
}

TEST_F(FwStringIO, StringReadAsAStream) {
  vqnStringIO text;
  text = "abc";
  aStreamRef stream = text.getStream(lib);
  // Only the three characters come through; the closing zero is not part of the stream.
  EXPECT_EQ("abc", drain(lib, stream));
  // The stream is destroyed while the string it was made from still exists.
  aStream_Destroy(lib, stream, nullptr);
  EXPECT_THROW(text.getStream(nullptr), vqnException);
}

TEST_F(FwStringIO, ReadLine) {
  const struct {
    // CR, LF and CR LF each end one line, and the control characters 0x11 and 0x13 are dropped.
    // The literals are split because a hex escape takes in any hex digit that follows it, and b
    // and c are such digits.
    std::string script;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\nc", {"ab", "c"}},
      {"ab\rx\n", {"ab", "x"}},
      {"a\x11" "b\x13" "c\n", {"abc"}},
      {"ab\r\x01\x01\ncd\n", {"ab", "cd"}},  // the LF after a late CR belongs to it
  };
  for (const auto& c : cases) {
    ScriptedSource source;
    source.script = c.script;
    aStreamRef stream = nullptr;
    // The source is passed as the context of the get procedure and must outlive the stream.
    ASSERT_EQ(0, aStream_Create(lib, ScriptedSource::get, nullptr, nullptr, nullptr, &source, &stream, nullptr));
    for (const std::string& expected : c.lines) {
      vqnStringIO line;
      aErr err = line.readLine(stream, 0);
      // The last line of the first script has no line end: it is returned complete, but may come
      // with the end-of-data code.
      EXPECT_TRUE(err == aErrNone || err == aErrEOF) << err;
      EXPECT_EQ(expected, line.c_str());
    }
    aStream_Destroy(lib, stream, nullptr);
  }
}

TEST_F(FwStringIO, ReadLineTimesOutOnASilentStream) {
  aStreamRef pipe = nullptr;
  ASSERT_EQ(0, aStream_CreatePipe(lib, &pipe, nullptr));
  // Four characters without a line end, after which nothing more arrives.
  aStream_Write(lib, pipe, "part", 4, nullptr);
  vqnStringIO line;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(aErrTimeout, line.readLine(pipe, 50));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The lower bound shows that the call really waited its 50 ms; the upper one is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(elapsed.count(), 50);
  EXPECT_LT(elapsed.count(), 5000);
  // Text received before the timeout is kept in the string, not thrown away.
  EXPECT_STREQ("part", line.c_str());
  aStream_Destroy(lib, pipe, nullptr);
}

}  // namespace
