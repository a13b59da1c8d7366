// Stream core: read with push-back, write, lines, flush, destroy, and the
// file and memory streams and the counter.

#include <string.h>

#include <string>
#include <vector>

#include "aKorvane2/vqnCounterStream.h"
#include "fw_streams.h"
#include "fw_support.h"

namespace {

// Checks the stream core against scripted sources and sinks, then the file, memory and counter
// streams built on it. A ScriptedSource feeds the bytes of its script to a stream: \x01 makes the
// read report aErrNotReady at that point, later reads go on behind it, and the end of the script
// gives aErrEOF. Tests can append to the script while the stream is open, which lets them play a
// source that runs dry and then gets more data. Many checks depend on the position left by the
// call before, so their order matters.
class FwStream : public FwSandbox {
 protected:
  // The stream gets the address of source, which therefore has to outlive it; the tests declare
  // the source first and destroy the stream before leaving. A null procedure means that the stream
  // cannot do that operation. EXPECT is used because ASSERT cannot return from a method that has a
  // result.
  aStreamRef scripted(ScriptedSource& source, bool withPut = false, bool withWrite = false) {
    aStreamRef stream = nullptr;
    EXPECT_EQ(0, aStream_Create(lib, ScriptedSource::get, withPut ? ScriptedSource::put : nullptr,
                                withWrite ? ScriptedSource::write : nullptr, nullptr, &source, &stream, nullptr));
    return stream;
  }
};

TEST_F(FwStream, CreateAndDestroyValidate) {
  EXPECT_EQ(aErrParam, AERR(aStream_Create(lib, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_Destroy(lib, nullptr, ERR)));
  // The delete procedure's code is the result, and the record goes anyway.
  aStreamRef stream = nullptr;
  // A lambda without captures converts to the plain function pointer wanted here.
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, nullptr, [](void*) { return aErrIO; }, nullptr, &stream,
                              nullptr));
  EXPECT_EQ(aErrIO, AERR(aStream_Destroy(lib, stream, ERR)));
  unsigned char byte;
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, nullptr, nullptr, nullptr, &stream, nullptr));
  EXPECT_EQ(aErrMode, AERR(aStream_Read(lib, stream, &byte, 1, ERR)));
  EXPECT_EQ(aErrMode, AERR(aStream_Write(lib, stream, &byte, 1, ERR)));
  // Without a put or write procedure even a write of no bytes is refused, whereas the same write
  // succeeds in WriteChoosesTheProcedure, where the procedures exist.
  EXPECT_EQ(aErrMode, AERR(aStream_Write(lib, stream, &byte, 0, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, stream, ERR)));
}

TEST_F(FwStream, ReadThatRunsDryPushesItsBytesBack) {
  ScriptedSource source;
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01cd"
  // would be one escape, not \x01 followed by "cd".
  source.script = std::string("ab\x01") + "cd";
  aStreamRef stream = scripted(source);
  char buffer[8] = {};
  // Two of the four bytes arrive before the source runs dry. They must not be lost, so they are
  // pushed back and the next read, which asks for just two, succeeds with them.
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, stream, buffer, 4, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, stream, buffer, 2, ERR)));
  EXPECT_EQ(0, memcmp(buffer, "ab", 2));
  // Pushed-back bytes, then fresh ones, in order.
  source.script += std::string("\x01") + "ef";
  // Takes "c" and "d", meets the new \x01 and pushes both back. The read of four then joins them
  // with the fresh "ef".
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, stream, buffer, 3, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, stream, buffer, 4, ERR)));
  EXPECT_EQ(0, memcmp(buffer, "cdef", 4));
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, stream, buffer, 1, ERR)));
  // Asking for nothing succeeds even at the end of the data.
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, stream, buffer, 0, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_Read(lib, stream, nullptr, 1, ERR)));
  aStream_Destroy(lib, stream, nullptr);
}

TEST_F(FwStream, PushBackGrowsBeyondItsFirst128Bytes) {
  ScriptedSource source;
  // The repeating alphabet shows bytes that come back in the wrong order or go missing when the
  // push-back store grows. All 300 are pushed back at once, as the read asks for 400 and stops at
  // the \x01.
  for (int i = 0; i < 300; ++i) source.script += static_cast<char>('A' + i % 26);
  std::string expected = source.script;
  source.script += '\x01';
  aStreamRef stream = scripted(source);
  std::vector<char> buffer(400);
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, stream, buffer.data(), 400, ERR)));
  EXPECT_EQ(expected, drain(lib, stream));
  aStream_Destroy(lib, stream, nullptr);
}

TEST_F(FwStream, WriteChoosesTheProcedure) {
  // With both procedures, three bytes take one write call and a single byte goes through put.
  // Where one of the two is absent, the other does its work: one byte through write, or three
  // through put with no write call. A length of 0 calls neither.
  const struct {
    bool put, write;
    size_t length;
    aErr err;
    size_t writeCalls;
  } cases[] = {
      {true, true, 3, aErrNone, 1},  {true, true, 1, aErrNone, 0},   {false, true, 1, aErrNone, 1},
      {true, false, 3, aErrNone, 0}, {false, false, 1, aErrMode, 0}, {true, true, 0, aErrNone, 0},
  };
  for (const auto& c : cases) {
    ScriptedSource sink;
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_Create(lib, nullptr, c.put ? ScriptedSource::put : nullptr,
                                c.write ? ScriptedSource::write : nullptr, nullptr, &sink, &stream, nullptr));
    EXPECT_EQ(c.err, AERR(aStream_Write(lib, stream, "xyz", c.length, ERR)));
    EXPECT_EQ(c.writeCalls, sink.writeCalls);
    EXPECT_EQ(c.err ? "" : std::string("xyz", c.length), sink.received);
    aStream_Destroy(lib, stream, nullptr);
  }
}

// The script to read, the buffer size given to ReadLine, and the code and text expected from each
// call in turn.
struct LineCase {
  std::string script;
  size_t size;
  std::vector<std::pair<aErr, std::string>> lines;
};

TEST_F(FwStream, ReadLine) {
  // CR, LF and CR LF each end a line, and so does the end of the data after some text. Size 4
  // leaves room for three characters and the terminator, so "abcdef\n" comes as "abc", "def" and
  // an empty rest. When the source runs dry, the text so far is delivered with aErrNotReady and
  // also pushed back: "ab" first, then "abc". After a CR the next byte must be seen, to swallow an
  // LF or to keep a "y" for the next line.
  const LineCase cases[] = {
      {"ab\r\ncd\rx\n", 16, {{aErrNone, "ab"}, {aErrNone, "cd"}, {aErrNone, "x"}, {aErrEOF, ""}}},
      {"ab", 16, {{aErrNone, "ab"}, {aErrEOF, ""}}},
      {"abcdef\n", 4, {{aErrNone, "abc"}, {aErrNone, "def"}, {aErrNone, ""}, {aErrEOF, ""}}},
      {"ab\r", 16, {{aErrNone, "ab"}, {aErrEOF, ""}}},
      {"\n\n", 16, {{aErrNone, ""}, {aErrNone, ""}, {aErrEOF, ""}}},
      {std::string("ab\x01") + "c\n", 16, {{aErrNotReady, "ab"}, {aErrNone, "abc"}}},
      {std::string("ab\r\x01") + "\nz", 16, {{aErrNotReady, "ab"}, {aErrNone, "ab"}, {aErrNone, "z"}}},
      {std::string("ab\r\x01") + "yz", 16, {{aErrNotReady, "ab"}, {aErrNone, "ab"}, {aErrNone, "yz"}}},
      // The byte after a CR goes back in front of bytes pushed back before.
      {std::string("a\rbc\x01") + "d\n", 16, {{aErrNone, "a"}, {aErrNotReady, "bc"}, {aErrNone, "bcd"}}},
  };
  for (const LineCase& c : cases) {
    ScriptedSource source;
    source.script = c.script;
    aStreamRef stream = scripted(source);
    for (const auto& expected : c.lines) {
      char buffer[16];
      // The filler makes sure that the empty text expected at the end of the data was written by
      // ReadLine and not left over in the buffer. Sizes in the table may not exceed these 16
      // bytes.
      memset(buffer, 'Q', sizeof buffer);
      EXPECT_EQ(expected.first, AERR(aStream_ReadLine(lib, stream, buffer, c.size, ERR))) << c.script;
      EXPECT_EQ(expected.second, std::string(buffer)) << c.script;
    }
    aStream_Destroy(lib, stream, nullptr);
  }
  char untouched[4] = "abc";
  EXPECT_EQ(aErrParam, AERR(aStream_ReadLine(lib, nullptr, untouched, 4, ERR)));
  EXPECT_STREQ("abc", untouched);
}

TEST_F(FwStream, WriteLineAndFileStreams) {
  aStreamRef out = nullptr;
  ASSERT_EQ(aErrNone, AERR(aStream_CreateFileOutput(lib, "lines.txt", 3, &out, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_WriteLine(lib, out, "first", ERR)));
  // An empty line still writes its line end, which accounts for the second newline in the file.
  EXPECT_EQ(aErrNone, AERR(aStream_WriteLine(lib, out, "", ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_WriteLine(lib, out, nullptr, ERR)));
  unsigned char byte;
  EXPECT_EQ(aErrMode, AERR(aStream_Read(lib, out, &byte, 1, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, out, ERR)));
  EXPECT_EQ("first\n\n", readFile("lines.txt"));

  // Starts as a non-null value, so the check for nullptr shows that a failed create clears the
  // result.
  aStreamRef in = reinterpret_cast<aStreamRef>(0x1);
  EXPECT_EQ(aErrNotFound, AERR(aStream_CreateFileInput(lib, "absent", 3, &in, ERR)));
  EXPECT_EQ(nullptr, in);
  ASSERT_EQ(aErrNone, AERR(aStream_CreateFileInput(lib, "lines.txt", 3, &in, ERR)));
  EXPECT_EQ(aErrMode, AERR(aStream_Write(lib, in, "x", 1, ERR)));
  EXPECT_EQ("first\n\n", drain(lib, in));
  EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, in, ERR)));
}

TEST_F(FwStream, FlushCopiesAFileAndKeepsPushedBackBytes) {
  std::string content;
  // As 7 has no factor in common with 256, the values run through all 256 bytes before they
  // repeat, zero, CR and LF included. A copy that treated the data as text would differ.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
  writeFile("source.bin", content);
  aStreamRef in = nullptr;
  aStreamRef out = nullptr;
  ASSERT_EQ(0, aStream_CreateFileInput(lib, "source.bin", 3, &in, nullptr));
  ASSERT_EQ(0, aStream_CreateFileOutput(lib, "copy.bin", 3, &out, nullptr));
  // The source comes first and the target second, so this asks to read from an output stream. The
  // next call has a readable source but a target that cannot be written. Neither may use up input,
  // since the copy made afterwards has to be complete.
  EXPECT_EQ(aErrMode, AERR(aStream_Flush(lib, out, in, ERR)));
  EXPECT_EQ(aErrMode, AERR(aStream_Flush(lib, in, in, ERR)));  // target without put
  EXPECT_EQ(aErrNone, AERR(aStream_Flush(lib, in, out, ERR)));
  aStream_Destroy(lib, in, nullptr);
  aStream_Destroy(lib, out, nullptr);
  EXPECT_EQ(content, readFile("copy.bin"));

  ScriptedSource source;
  source.script = std::string("ab\x01") + "cd";
  aStreamRef stream = scripted(source);
  char buffer[4];
  // Leaves "ab" pushed back, and the flush has to deliver these two before the "cd" still in the
  // source. Reaching the end of the source counts as success for a flush.
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, stream, buffer, 4, ERR)));
  ScriptedSource sink;
  aStreamRef target = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, nullptr, ScriptedSource::put, nullptr, nullptr, &sink, &target, nullptr));
  EXPECT_EQ(aErrNone, AERR(aStream_Flush(lib, stream, target, ERR)));
  EXPECT_EQ("abcd", sink.received);
  // Without a target the bytes are dropped; a stream that runs dry reports it.
  source.script += std::string("xyz\x01");
  EXPECT_EQ(aErrNotReady, AERR(aStream_Flush(lib, stream, nullptr, ERR)));
  // The end of the data comes at once, so "xyz" was really consumed by the flush without a target
  // and not pushed back.
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, stream, buffer, 1, ERR)));
  aStream_Destroy(lib, stream, nullptr);
  aStream_Destroy(lib, target, nullptr);
}

TEST_F(FwStream, MemoryStreamSharesOnePosition) {
  unsigned char memory[4] = {};
  aStreamRef stream = nullptr;
  EXPECT_EQ(aErrParam, AERR(aStream_CreateMemory(lib, nullptr, 4, &stream, ERR)));
  ASSERT_EQ(aErrNone, AERR(aStream_CreateMemory(lib, memory, sizeof memory, &stream, ERR)));
  // Fills all four bytes and leaves the position at the end. As reading uses the same position,
  // the read below finds nothing, although the memory holds data.
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, stream, "wxyz", 4, ERR)));
  EXPECT_EQ(aErrEOF, AERR(aStream_Write(lib, stream, "!", 1, ERR)));
  unsigned char byte;
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, stream, &byte, 1, ERR)));
  EXPECT_EQ(0, memcmp(memory, "wxyz", 4));
  aStream_Destroy(lib, stream, nullptr);
  // A new stream over the same memory starts at its beginning again. The array belongs to the
  // test, and destroying the first stream left its bytes in place.
  ASSERT_EQ(aErrNone, AERR(aStream_CreateMemory(lib, memory, sizeof memory, &stream, ERR)));
  EXPECT_EQ("wxyz", drain(lib, stream));
  aStream_Destroy(lib, stream, nullptr);
}

TEST_F(FwStream, CounterCountsWhatPassesToItsTarget) {
  unsigned char memory[8] = {};
  aStreamRef target = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, memory, sizeof memory, &target, nullptr));
  // Has to be allocated with new, because destroying its stream deletes the object. After that
  // neither counter nor its stream may be used.
  vqnCounterStream* counter = new vqnCounterStream(lib, target);
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, counter->stream(), "abc", 3, ERR)));
  EXPECT_EQ(3u, counter->bytesWritten());
  EXPECT_EQ(0, memcmp(memory, "abc", 3));
  unsigned char byte = 0;
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, counter->stream(), &byte, 1, ERR)));  // shared position: 'd' slot
  EXPECT_EQ(1u, counter->bytesRead());
  // Destroying the own stream deletes the object; the target lives on.
  EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, counter->stream(), ERR)));
  // The counter only borrowed its target, so the test can go on writing to it and has to destroy
  // it itself at the end.
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, target, "z", 1, ERR)));
  // Deleting the object destroys its own stream.
  vqnCounterStream* second = new vqnCounterStream(lib, nullptr);
  // With no target the bytes go nowhere, yet the write succeeds and all five are counted.
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, second->stream(), "12345", 5, ERR)));
  EXPECT_EQ(5u, second->bytesWritten());
  delete second;
  aStream_Destroy(lib, target, nullptr);
}

}  // namespace
