// Byte streams over a scripted transport, and streams over real files.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aStream.h"

namespace {

// A transport that hands out a scripted sequence of bytes and results, and
// records what is written to it. An exhausted script reads as end of stream.
struct FakeTransport {
  // One scripted outcome of a Get call. The byte counts only when err is aErrNone; for other
  // results it is a placeholder 0 that Get does not hand out.
  struct Step {
    aErr err;
    uint8_t byte;
  };
  // Get consumes this from the front and looks at it afresh on each call, so a test may append
  // steps after the stream was made, even after the script ran dry.
  std::deque<Step> script;
  std::vector<uint8_t> written;  // bytes from put and write, in order
  // Counts attempts, so a put that fails is included.
  int putCalls = 0;
  int writeCalls = 0;
  int deleteCalls = 0;
  int putFailsAt = -1;  // put call (from 0) that fails with aErrIO
  aErr writeResult = aErrNone;
  aErr deleteResult = aErrNone;

  // Queues one step per byte, so Get delivers them one call at a time. The length comes from the
  // std::string, which lets a script carry NUL bytes. Returning the object allows chains such as
  // Bytes("ab").Then(aErrNotReady).Bytes("cd").
  FakeTransport& Bytes(const std::string& bytes) {
    for (char c : bytes) {
      script.push_back({aErrNone, static_cast<uint8_t>(c)});
    }
    return *this;
  }
  // Queues a result that carries no byte. It is used up by one Get call, after which the script
  // goes on, so a pause or even an end of stream can be followed by more bytes.
  FakeTransport& Then(aErr err) {
    script.push_back({err, 0});
    return *this;
  }
  std::string Written() const { return std::string(written.begin(), written.end()); }

  // The four static procedures match the callback types of aStream_Create; ref is the
  // FakeTransport that Make or the test passed as the last argument.
  static aErr Get(uint8_t* byte, void* ref) {
    FakeTransport* t = static_cast<FakeTransport*>(ref);
    if (t->script.empty()) {
      return aErrEOF;
    }
    Step step = t->script.front();
    t->script.pop_front();
    // On a failure the caller's byte stays untouched.
    if (step.err == aErrNone) {
      *byte = step.byte;
    }
    return step.err;
  }
  static aErr Put(const uint8_t* byte, void* ref) {
    FakeTransport* t = static_cast<FakeTransport*>(ref);
    // The old count is compared and then raised: with putFailsAt = 1 the first put succeeds and
    // the second fails. The default -1 matches no call, since the count starts at 0. Only that one
    // call fails; later puts succeed again.
    if (t->putCalls++ == t->putFailsAt) {
      return aErrIO;
    }
    t->written.push_back(*byte);
    return aErrNone;
  }
  static aErr Write(const uint8_t* data, size_t length, void* ref) {
    FakeTransport* t = static_cast<FakeTransport*>(ref);
    t->writeCalls++;
    // A refused write is counted but records none of its data, unlike a run of puts, which can
    // leave a part behind.
    if (t->writeResult != aErrNone) {
      return t->writeResult;
    }
    t->written.insert(t->written.end(), data, data + length);
    return aErrNone;
  }
  static aErr Delete(void* ref) {
    FakeTransport* t = static_cast<FakeTransport*>(ref);
    t->deleteCalls++;
    return t->deleteResult;
  }
};

// Bit flags that select which procedures a stream gets; kAll is 1 + 2 + 4 + 8 = 15.
enum Procs { kGet = 1, kPut = 2, kWrite = 4, kDelete = 8, kAll = 15 };

class StreamTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the transports still exist when Delete is
  // called on them. The list holds copies of the references: a test that destroyed a stream from
  // Make through its own variable would leave a stale entry here and have it destroyed twice.
  void TearDown() override {
    for (aStreamRef& stream : streams_) {
      if (stream != nullptr) {
        aStream_Destroy(&stream);
      }
    }
  }

  // Transports live as long as the fixture, so streams may outlive a case.
  FakeTransport& T() { return transports_.emplace_back(); }

  // Creates a stream over t with just the chosen procedures and hands it to the fixture for
  // destruction. Several streams may share one transport; they then draw on the same script and
  // counters.
  aStreamRef Make(FakeTransport& t, int procs = kAll) {
    aStreamRef stream = aStream_Create((procs & kGet) ? FakeTransport::Get : nullptr,
                                       (procs & kPut) ? FakeTransport::Put : nullptr,
                                       (procs & kWrite) ? FakeTransport::Write : nullptr,
                                       (procs & kDelete) ? FakeTransport::Delete : nullptr, &t);
    // The non-fatal check is needed because gtest's ASSERT macros can only be used in functions
    // that return void.
    EXPECT_NE(stream, nullptr);
    streams_.push_back(stream);
    return stream;
  }

  // Returns the whole buffer whatever the result was, so after a failed read the places that were
  // not filled are NUL. Callers that expect an error usually drop the return value.
  static std::string Read(aStreamRef stream, size_t length, aErr expected = aErrNone) {
    std::string buffer(length, '\0');
    EXPECT_EQ(aStream_Read(stream, &buffer[0], length), expected);
    return buffer;
  }

  // Must be a container that keeps its elements in place: streams hold raw pointers to the
  // transports, and adding at the end of a deque leaves references to the existing elements valid,
  // while a growing vector would move them.
  std::deque<FakeTransport> transports_;
  std::vector<aStreamRef> streams_;
};

// ---------------------------------------------------------------- lifecycle

TEST_F(StreamTest, DestroyReturnsTheDeleteResultOnce) {
  struct Case {
    const char* label;
    int procs;
    aErr deleteResult;
    aErr expected;
    int deleteCalls;
  };
  const Case cases[] = {
      {"no delete procedure", kGet, aErrNone, aErrNone, 0},
      {"delete succeeds", kAll, aErrNone, aErrNone, 1},
      {"delete fails", kAll, aErrIO, aErrIO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    t.deleteResult = c.deleteResult;
    // Created directly instead of through Make, because the test destroys the stream itself and
    // TearDown must not do so again.
    aStreamRef stream = aStream_Create((c.procs & kGet) ? FakeTransport::Get : nullptr, nullptr,
                                       nullptr, (c.procs & kDelete) ? FakeTransport::Delete : nullptr,
                                       &t);
    ASSERT_TRUE(aVALIDSTREAM(stream));
    // Bytes left in the ring are dropped with the stream.
    ASSERT_EQ(aStreamBufferChar(stream, 'x'), aErrNone);
    EXPECT_EQ(aStream_Destroy(&stream), c.expected);
    // The caller's reference is cleared even when the delete procedure failed, so a failed destroy
    // is not to be repeated.
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(t.deleteCalls, c.deleteCalls);
  }
}

// Each call is given otherwise usable arguments where it takes any, so the null stream is what
// gets refused. Destroy has two null forms: no pointer at all, and a pointer to a null reference.
TEST_F(StreamTest, NullStreamsAreRefused) {
  aStreamRef none = nullptr;
  uint8_t buffer[4];
  size_t count = 0;
  EXPECT_FALSE(aVALIDSTREAM(nullptr));
  EXPECT_EQ(aStream_Destroy(nullptr), aErrParam);
  EXPECT_EQ(aStream_Destroy(&none), aErrParam);
  EXPECT_EQ(aStreamBufferChar(nullptr, 'a'), aErrParam);
  EXPECT_EQ(aStream_Read(nullptr, buffer, 1), aErrParam);
  EXPECT_EQ(aStream_Write(nullptr, buffer, 1), aErrParam);
  EXPECT_EQ(aStream_ReadRecord(nullptr, buffer, &count, 4, buffer, 1), aErrParam);
  EXPECT_EQ(aStream_WriteRecord(nullptr, buffer, 1, buffer, 1), aErrParam);
  EXPECT_EQ(aStream_ReadCString(nullptr, reinterpret_cast<char*>(buffer), 4), aErrParam);
  EXPECT_EQ(aStream_WriteCString(nullptr, "a"), aErrParam);
  EXPECT_EQ(aStream_ReadCStringRecord(nullptr, reinterpret_cast<char*>(buffer), 4, ";"),
            aErrParam);
  EXPECT_EQ(aStream_WriteCStringRecord(nullptr, "a", ";"), aErrParam);
  EXPECT_EQ(aStream_Flush(nullptr, nullptr), aErrParam);
}

// ---------------------------------------------------------------- reading

TEST_F(StreamTest, ReadIsAllOrNothingWhenNotReady) {
  FakeTransport& t = T();
  // The 4-byte read takes a and b and then meets the pause. Both must go back into the stream: the
  // next read gets a, and the one after it joins the held b with c and d from the transport.
  t.Bytes("ab").Then(aErrNotReady).Bytes("cd");
  aStreamRef stream = Make(t);
  // The filler shows whether the failed read touched the caller's memory.
  std::string buffer = "####";
  EXPECT_EQ(aStream_Read(stream, &buffer[0], 4), aErrNotReady);
  EXPECT_EQ(buffer, "####");
  EXPECT_EQ(Read(stream, 1), "a");
  EXPECT_EQ(Read(stream, 3), "bcd");
}

TEST_F(StreamTest, ReadRetriesTheSameBytesUntilComplete) {
  FakeTransport& t = T();
  // The first read stops after ab, the second takes ab again plus c and stops at the second pause,
  // and the third finds abc held and needs only d.
  t.Bytes("ab").Then(aErrNotReady).Bytes("c").Then(aErrNotReady).Bytes("d");
  aStreamRef stream = Make(t);
  Read(stream, 4, aErrNotReady);
  Read(stream, 4, aErrNotReady);
  EXPECT_EQ(Read(stream, 4), "abcd");
}

TEST_F(StreamTest, ReadEndsOnEndOfStreamOrError) {
  struct Case {
    const char* label;
    aErr end;
    std::string copied;
    std::string next;  // what a following 1-byte read gets
  };
  const Case cases[] = {
      {"end of stream keeps the bytes read", aErrEOF, "ab#", "z"},
      {"other error drops them", aErrIO, "###", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    // A 3-byte read gets a and b and then the end result in place of its third byte. In both cases
    // a and b are gone afterwards and the next read gets z; the cases differ in whether the two
    // bytes reached the caller's buffer.
    t.Bytes("ab").Then(c.end).Bytes("z");
    aStreamRef stream = Make(t);
    std::string buffer = "###";
    EXPECT_EQ(aStream_Read(stream, &buffer[0], 3), c.end);
    EXPECT_EQ(buffer, c.copied);
    EXPECT_EQ(Read(stream, 1), c.next);
  }
}

TEST_F(StreamTest, ReadChecksItsArguments) {
  FakeTransport& t = T();
  t.Bytes("a");
  aStreamRef stream = Make(t);
  aStreamRef writeOnly = Make(t, kPut | kWrite);
  uint8_t byte = 0;
  EXPECT_EQ(aStream_Read(stream, nullptr, 1), aErrParam);
  EXPECT_EQ(aStream_Read(writeOnly, &byte, 1), aErrMode);
  // A read of no bytes succeeds without asking the transport, as the script still holding its one
  // step shows.
  EXPECT_EQ(aStream_Read(stream, &byte, 0), aErrNone);
  EXPECT_EQ(t.script.size(), 1u);
}

TEST_F(StreamTest, LongReadsCollectEveryByte) {
  std::string bytes;
  // The cast keeps the low eight bits, so 300 steps cover all 256 byte values, NUL included, and
  // then begin again.
  for (int i = 0; i < 300; i++) {
    bytes += static_cast<char>(i);
  }
  FakeTransport& t = T();
  // The pause at 150 makes the stream hold that many bytes between the two reads, and the second
  // read must join them with the remaining 150.
  t.Bytes(bytes.substr(0, 150)).Then(aErrNotReady).Bytes(bytes.substr(150));
  aStreamRef stream = Make(t);
  Read(stream, 300, aErrNotReady);
  EXPECT_EQ(Read(stream, 300), bytes);
}

// ---------------------------------------------------------------- push-back ring

TEST_F(StreamTest, PushedBackBytesComeFirstAndInOrder) {
  FakeTransport& t = T();
  t.Bytes("xyz");
  aStreamRef stream = Make(t);
  std::string pushed;
  // 600 bytes go in before any is read. They come out first in, first out, not in the reverse
  // order of a stack, and ahead of what the transport has.
  for (int i = 0; i < 600; i++) {
    pushed += static_cast<char>('a' + i % 26);
  }
  for (char c : pushed) {
    ASSERT_EQ(aStreamBufferChar(stream, static_cast<uint8_t>(c)), aErrNone);
  }
  EXPECT_EQ(Read(stream, 600), pushed);
  EXPECT_EQ(Read(stream, 3), "xyz");
}

TEST_F(StreamTest, RingGrowsWhileWrappedWithoutReordering) {
  FakeTransport& t = T();
  aStreamRef stream = Make(t, kGet);
  std::string expected;
  // Runs on across both pushes, so the expected bytes form one continuous pattern.
  int next = 0;
  auto push = [&](int n) {
    for (int i = 0; i < n; i++, next++) {
      // The pattern repeats every 251 bytes. As 251 is a prime, bytes displaced by a power of two
      // would not happen to match the expected ones.
      char c = static_cast<char>(next % 251);
      expected += c;
      ASSERT_EQ(aStreamBufferChar(stream, static_cast<uint8_t>(c)), aErrNone);
    }
  };
  // Fill past the start so that the held bytes wrap, then force growth.
  push(400);
  // Leaves 100 of the 400 bytes held, with the reading position well past the start. The next 900
  // make 1000 held bytes, which must all come out in order.
  EXPECT_EQ(Read(stream, 300), expected.substr(0, 300));
  expected.erase(0, 300);
  push(900);
  EXPECT_EQ(Read(stream, expected.size()), expected);
  // The script is empty, so end of stream here proves that the ring gave back no byte too many.
  Read(stream, 1, aErrEOF);
}

// ---------------------------------------------------------------- writing

TEST_F(StreamTest, WriteChoosesPutOrWrite) {
  struct Case {
    const char* label;
    int procs;
    std::string data;
    aErr expected;
    int putCalls;
    int writeCalls;
  };
  // With both procedures a single byte goes to put and anything longer to write in one call. With
  // only one of them, that one takes all lengths: put is called once per byte, write once for the
  // whole block.
  const Case cases[] = {
      {"one byte, both procedures", kPut | kWrite, "a", aErrNone, 1, 0},
      {"two bytes, both procedures", kPut | kWrite, "ab", aErrNone, 0, 1},
      {"put only", kPut, "abc", aErrNone, 3, 0},
      {"write only, one byte", kWrite, "a", aErrNone, 0, 1},
      {"write only, three bytes", kWrite, "abc", aErrNone, 0, 1},
      {"nothing to write", kPut | kWrite, "", aErrNone, 0, 0},
      {"no procedure", kGet, "ab", aErrMode, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    aStreamRef stream = Make(t, c.procs);
    EXPECT_EQ(aStream_Write(stream, c.data.data(), c.data.size()), c.expected);
    EXPECT_EQ(t.putCalls, c.putCalls);
    EXPECT_EQ(t.writeCalls, c.writeCalls);
    // The default result of an aErrMode row is an empty transport, as no part of the data may be
    // sent.
    EXPECT_EQ(t.Written(), c.expected == aErrNone ? c.data : "");
  }
}

TEST_F(StreamTest, WriteStopsAtTheFirstFailure) {
  FakeTransport& putter = T();
  // The put of a succeeds, the put of b fails and c is not tried: two calls, one byte written.
  putter.putFailsAt = 1;
  EXPECT_EQ(aStream_Write(Make(putter, kPut), "abc", 3), aErrIO);
  EXPECT_EQ(putter.putCalls, 2);
  EXPECT_EQ(putter.Written(), "a");

  FakeTransport& writer = T();
  writer.writeResult = aErrConnection;
  EXPECT_EQ(aStream_Write(Make(writer, kPut | kWrite), "abc", 3), aErrConnection);
  // This transport would answer aErrConnection, so aErrParam shows that the null data is refused
  // before the write procedure is called.
  EXPECT_EQ(aStream_Write(Make(writer, kPut | kWrite), nullptr, 3), aErrParam);
}

TEST_F(StreamTest, RecordAndTextWritesAppendTheirEnds) {
  struct Case {
    const char* label;
    // The lambdas capture nothing and so convert to a plain function pointer.
    aErr (*write)(aStreamRef);
    // Rows with a NUL give an explicit length, since a string built from a literal alone would
    // stop there. Text is followed by a NUL, and a text record by the separator and then a NUL:
    // "ab" with CR LF gives five bytes.
    std::string bytes;
  };
  const Case cases[] = {
      {"record", [](aStreamRef s) { return aStream_WriteRecord(s, "ab", 2, "\r\n", 2); },
       std::string("ab\r\n")},
      {"empty record", [](aStreamRef s) { return aStream_WriteRecord(s, "", 0, ";", 1); },
       std::string(";")},
      {"text", [](aStreamRef s) { return aStream_WriteCString(s, "hi"); }, std::string("hi\0", 3)},
      {"empty text", [](aStreamRef s) { return aStream_WriteCString(s, ""); },
       std::string(1, '\0')},
      {"text record", [](aStreamRef s) { return aStream_WriteCStringRecord(s, "ab", "\r\n"); },
       std::string("ab\r\n\0", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    EXPECT_EQ(c.write(Make(t)), aErrNone);
    EXPECT_EQ(t.Written(), c.bytes);
  }
}

TEST_F(StreamTest, RecordWritesCheckArgumentsAndStopAfterAFailedBody) {
  FakeTransport& t = T();
  aStreamRef stream = Make(t);
  EXPECT_EQ(aStream_WriteRecord(stream, nullptr, 1, ";", 1), aErrParam);
  EXPECT_EQ(aStream_WriteRecord(stream, "a", 1, nullptr, 1), aErrParam);
  EXPECT_EQ(aStream_WriteRecord(stream, "a", 1, ";", 0), aErrParam);
  EXPECT_EQ(aStream_WriteCString(stream, nullptr), aErrParam);
  EXPECT_EQ(aStream_WriteCStringRecord(stream, nullptr, ";"), aErrParam);
  EXPECT_EQ(aStream_WriteCStringRecord(stream, "a", nullptr), aErrParam);
  // None of the refused calls may have sent a body before noticing the bad separator.
  EXPECT_EQ(t.Written(), "");

  // The one-byte body goes through put and is the first put of this transport, so it fails and the
  // closing NUL is not sent. The next record uses puts 1 and 2, which succeed and leave "a;".
  t.putFailsAt = 0;
  EXPECT_EQ(aStream_WriteCString(stream, "a"), aErrIO);
  EXPECT_EQ(aStream_WriteRecord(stream, "a", 1, ";", 1), aErrNone);
  // The three-byte body now fails in write, while a put of the separator would still succeed; the
  // unchanged "a;" shows that it was not attempted.
  t.writeResult = aErrIO;
  EXPECT_EQ(aStream_WriteRecord(stream, "abc", 3, ";", 1), aErrIO);
  // The separator follows only a body that was written.
  EXPECT_EQ(t.Written(), "a;");
}

// ---------------------------------------------------------------- record reads

TEST_F(StreamTest, ReadRecordEndsAtSeparatorOrLength) {
  struct Case {
    const char* label;
    std::string script;
    size_t maxLength;
    std::string separator;
    aErr expected;
    std::string record;
    std::string rest;  // what the stream still holds
  };
  // In the second row CR matches the first separator byte, c is stored without undoing that match,
  // and LF completes it: the record is "abc" and the CR is dropped. When the length is reached
  // first, the separator stays in the stream. End of stream is an error only if no byte was stored
  // before it.
  const Case cases[] = {
      {"CR LF", "ab\r\ncd", 16, "\r\n", aErrNone, "ab", "cd"},
      {"match survives a stored byte", "ab\rc\nd", 16, "\r\n", aErrNone, "abc", "d"},
      {"single separator", "key;val", 16, ";", aErrNone, "key", "val"},
      {"empty record", ";x", 16, ";", aErrNone, "", "x"},
      {"length reached", "abcd;", 2, ";", aErrNone, "ab", "cd;"},
      {"end of stream after bytes", "ab", 16, ";", aErrNone, "ab", ""},
      {"end of stream at once", "", 16, ";", aErrEOF, "", ""},
      {"no room", "ab;", 0, ";", aErrNone, "", "ab;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    t.Bytes(c.script);
    aStreamRef stream = Make(t);
    std::vector<uint8_t> buffer(16, '#');
    // Starts at a value no row expects, so a count that was not set shows up.
    size_t count = 99;
    EXPECT_EQ(aStream_ReadRecord(stream, buffer.data(), &count, c.maxLength,
                                 reinterpret_cast<const uint8_t*>(c.separator.data()),
                                 c.separator.size()),
              c.expected);
    EXPECT_EQ(count, c.record.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), c.record);
    // The byte after the record keeps its filler: neither separator nor terminator is stored. The
    // longest record has 3 bytes, so the index stays inside the 16.
    EXPECT_EQ(buffer[count], '#');
    EXPECT_EQ(Read(stream, c.rest.size()), c.rest);
  }
}

TEST_F(StreamTest, ReadRecordGivesBackEverythingWhenNotReady) {
  FakeTransport& t = T();
  // The first call takes a, CR and b before the pause and must give back all three, not just the
  // stored ones. The second call reads them again, and the LF then completes the separator.
  t.Bytes("a\rb").Then(aErrNotReady).Bytes("\ncd");
  aStreamRef stream = Make(t);
  const uint8_t crlf[] = {'\r', '\n'};
  uint8_t buffer[8];
  size_t count = 99;
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, &count, sizeof buffer, crlf, 2), aErrNotReady);
  // An unfinished record leaves the caller's count alone, so count is valid only after a call that
  // returned a record.
  EXPECT_EQ(count, 99u);
  // The CR taken before the pause still counts towards the separator.
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, &count, sizeof buffer, crlf, 2), aErrNone);
  EXPECT_EQ(std::string(buffer, buffer + count), "ab");
  EXPECT_EQ(Read(stream, 2), "cd");
}

TEST_F(StreamTest, ReadRecordReturnsTransportErrors) {
  FakeTransport& t = T();
  t.Bytes("ab").Then(aErrConnection);
  aStreamRef stream = Make(t);
  const uint8_t semicolon = ';';
  uint8_t buffer[8];
  size_t count = 99;
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, &count, sizeof buffer, &semicolon, 1),
            aErrConnection);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(aStream_ReadRecord(stream, nullptr, &count, 8, &semicolon, 1), aErrParam);
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, &count, 8, nullptr, 1), aErrParam);
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, &count, 8, &semicolon, 0), aErrParam);
  // count is optional.
  t.Bytes("x;");
  EXPECT_EQ(aStream_ReadRecord(stream, buffer, nullptr, sizeof buffer, &semicolon, 1), aErrNone);
  // The a and b read before the connection error were dropped; had they been kept, the record
  // would begin with a.
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(StreamTest, ReadTextStopsAtNulSeparatorOrSize) {
  struct Case {
    const char* label;
    std::string script;
    size_t size;
    const char* separator;  // null: aStream_ReadCString
    aErr expected;
    std::string text;
    std::string rest;
  };
  // The size includes the terminating NUL: size 5 yields four characters and leaves "ef". Size 1
  // has room for the NUL alone, so it gives an empty text and takes nothing from the stream, while
  // size 0 and an empty separator are refused, also without taking a byte.
  const Case cases[] = {
      {"size reached", "abcdef", 5, nullptr, aErrNone, "abcd", "ef"},
      {"terminated text", std::string("hi\0rest", 7), 16, nullptr, aErrNone, "hi", "rest"},
      {"text at end of stream", "xy", 16, nullptr, aErrNone, "xy", ""},
      {"size 0", "abc", 0, nullptr, aErrParam, "", "abc"},
      {"record text", "key=val;;next", 16, ";;", aErrNone, "key=val", "next"},
      {"record text of size 1", "ab;", 1, ";", aErrNone, "", "ab;"},
      {"empty separator", "ab;", 16, "", aErrParam, "", "ab;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& t = T();
    t.Bytes(c.script);
    aStreamRef stream = Make(t);
    char buffer[16];
    // The filler contains no NUL, so the terminator that the text comparison below relies on has
    // to come from the call.
    memset(buffer, '#', sizeof buffer);
    aErr err = c.separator == nullptr ? aStream_ReadCString(stream, buffer, c.size)
                                      : aStream_ReadCStringRecord(stream, buffer, c.size,
                                                                  c.separator);
    EXPECT_EQ(err, c.expected);
    // After a refused call the buffer may hold no terminator and must not be read as a string.
    if (err == aErrNone) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
    EXPECT_EQ(Read(stream, c.rest.size()), c.rest);
  }
  EXPECT_EQ(aStream_ReadCStringRecord(Make(T()), nullptr, 4, ";"),
            aErrParam);
}

// ---------------------------------------------------------------- flush

TEST_F(StreamTest, FlushCopiesUntilTheSourceEnds) {
  struct Case {
    const char* label;
    std::string pushed;
    std::string script;
    aErr end;  // after the script
    int putFailsAt;
    aErr expected;
    std::string copied;
  };
  // End of stream is the normal way for a flush to finish and becomes aErrNone; other results of
  // the source are passed on as they are. What was copied before a failure stays in the sink: with
  // the second put failing, a has arrived and b has not.
  const Case cases[] = {
      {"everything", "", "abc", aErrEOF, -1, aErrNone, "abc"},
      {"nothing", "", "", aErrEOF, -1, aErrNone, ""},
      {"pushed-back bytes first", "xy", "abc", aErrEOF, -1, aErrNone, "xyabc"},
      {"source error", "", "ab", aErrIO, -1, aErrIO, "ab"},
      {"source not ready", "", "ab", aErrNotReady, -1, aErrNotReady, "ab"},
      {"put error", "", "abc", aErrEOF, 1, aErrIO, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport& source = T();
    // The end result is scripted explicitly; for aErrEOF this equals what an exhausted script
    // gives anyway.
    source.Bytes(c.script).Then(c.end);
    FakeTransport& sink = T();
    sink.putFailsAt = c.putFailsAt;
    aStreamRef from = Make(source);
    for (char p : c.pushed) {
      aStreamBufferChar(from, static_cast<uint8_t>(p));
    }
    EXPECT_EQ(aStream_Flush(from, Make(sink)), c.expected);
    EXPECT_EQ(sink.Written(), c.copied);
  }
}

TEST_F(StreamTest, FlushNeedsGetAndPut) {
  FakeTransport& t = T();
  aStreamRef full = Make(t);
  EXPECT_EQ(aStream_Flush(Make(t, kPut | kWrite), full), aErrMode);
  // A write procedure does not stand in for put here: the sink is refused although it could take
  // whole blocks.
  EXPECT_EQ(aStream_Flush(full, Make(t, kGet | kWrite)), aErrMode);
  EXPECT_EQ(aStream_Flush(full, nullptr), aErrParam);
  EXPECT_EQ(aStream_Flush(nullptr, full), aErrParam);
}

// ---------------------------------------------------------------- file streams

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, because mkdtemp puts the chosen name in place of the X
    // characters; the result is copied to dir_ afterwards.
    char pattern[] = "/tmp/korvane-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Closes the streams a test left open before their files are removed. Tests that destroyed a
  // stream themselves did so through the same member, which is then null and skipped.
  void TearDown() override {
    if (in_ != nullptr) {
      aStream_Destroy(&in_);
    }
    if (out_ != nullptr) {
      aStream_Destroy(&out_);
    }
    // With an error code remove_all reports failures there and does not throw them out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
  aStreamRef in_ = nullptr;
  aStreamRef out_ = nullptr;
};

TEST_F(FileStreamTest, OutputReplacesTheFileAndInputReadsItBack) {
  std::string path = Path("data");
  // The temporary closes the file at the end of the statement, so the text is on disk before the
  // stream opens it. Being longer than the five new bytes, it would leave a tail behind if the
  // output did not truncate.
  std::ofstream(path) << "old content that is longer";
  ASSERT_EQ(aStream_CreateFileOutput(path.c_str(), &out_), aErrNone);
  ASSERT_TRUE(aVALIDSTREAM(out_));
  EXPECT_EQ(aStream_Write(out_, "a", 1), aErrNone);
  EXPECT_EQ(aStream_WriteCStringRecord(out_, "bc", ";"), aErrNone);
  // Closing flushes what was written.
  EXPECT_EQ(aStream_Destroy(&out_), aErrNone);
  EXPECT_EQ(Contents(path), std::string("abc;\0", 5));

  ASSERT_EQ(aStream_CreateFileInput(path.c_str(), &in_), aErrNone);
  char text[8];
  // Takes "abc" and the separator, leaving just the NUL that the text record write had added.
  EXPECT_EQ(aStream_ReadCStringRecord(in_, text, sizeof text, ";"), aErrNone);
  EXPECT_STREQ(text, "abc");
  std::string rest = "###";
  // One byte left: a 3-byte read copies it and reports the end.
  EXPECT_EQ(aStream_Read(in_, &rest[0], 3), aErrEOF);
  EXPECT_EQ(rest, std::string("\0##", 3));
  EXPECT_EQ(aStream_Destroy(&in_), aErrNone);
}

TEST_F(FileStreamTest, ThreeByteReadOfATwoByteFile) {
  std::string path = Path("two");
  std::ofstream(path) << "xy";
  ASSERT_EQ(aStream_CreateFileInput(path.c_str(), &in_), aErrNone);
  std::string buffer = "###";
  EXPECT_EQ(aStream_Read(in_, &buffer[0], 3), aErrEOF);
  EXPECT_EQ(buffer, "xy#");
}

TEST_F(FileStreamTest, FileStreamsGoOneWay) {
  std::string path = Path("file");
  // The output comes first because it creates the file; opening a missing file for input fails.
  ASSERT_EQ(aStream_CreateFileOutput(path.c_str(), &out_), aErrNone);
  ASSERT_EQ(aStream_CreateFileInput(path.c_str(), &in_), aErrNone);
  uint8_t byte = 0;
  EXPECT_EQ(aStream_Read(out_, &byte, 1), aErrMode);
  EXPECT_EQ(aStream_Write(in_, "a", 1), aErrMode);
}

TEST_F(FileStreamTest, FlushCopiesAFile) {
  std::string source = Path("source");
  std::string copy = Path("copy");
  std::string content;
  for (int i = 0; i < 2000; i++) {
    // Only the low eight bits are kept, and since 7 is odd, every 256 steps run through all byte
    // values. A copy that took NUL or 0xFF for the end would fall short.
    content += static_cast<char>(i * 7);
  }
  std::ofstream(source, std::ios::binary) << content;
  ASSERT_EQ(aStream_CreateFileInput(source.c_str(), &in_), aErrNone);
  ASSERT_EQ(aStream_CreateFileOutput(copy.c_str(), &out_), aErrNone);
  EXPECT_EQ(aStream_Flush(in_, out_), aErrNone);
  // The output must be closed before the comparison, as written bytes may still be buffered until
  // then.
  EXPECT_EQ(aStream_Destroy(&out_), aErrNone);
  EXPECT_EQ(Contents(copy), content);
}

TEST_F(FileStreamTest, CreationFailuresLeaveNoStream) {
  std::string missing = Path("absent");
  std::string inMissingDir = Path("no/such/dir");
  aStreamRef stream = nullptr;
  struct Case {
    const char* label;
    aErr result;
  };
  // The calls run here, in the order of the rows, while the array is being filled; the loop below
  // only compares the stored results.
  const Case cases[] = {
      {"input of a missing file", aStream_CreateFileInput(missing.c_str(), &stream)},
      {"output in a missing directory", aStream_CreateFileOutput(inMissingDir.c_str(), &stream)},
      {"input without a path", aStream_CreateFileInput(nullptr, &stream)},
      {"output without a path", aStream_CreateFileOutput(nullptr, &stream)},
      {"input without a result pointer", aStream_CreateFileInput(missing.c_str(), nullptr)},
      {"output without a result pointer", aStream_CreateFileOutput(Path("x").c_str(), nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.result, aErrResource);
  }
  // Shared by the four rows that pass a result pointer, so it is still null only if none of them
  // left a stream in it.
  EXPECT_EQ(stream, nullptr);
  // The output call without a result pointer had a usable path, yet it must not leave an empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x")));
}

}  // namespace
