// Stream buffers and pipes.

#include <string.h>

#include <string>

#include "fw_streams.h"
#include "fw_support.h"

namespace {

using FwStreamBuffer = FwLib;

// Copies the stored bytes out through aStreamBuffer_Get, which reports them as one block and
// leaves them in place, so a test can compare the content and go on using the stream. With a count
// of 0 the pointer is not touched, as it may still be null.
std::string content(aIOLibRef lib, aStreamRef buffer) {
  size_t count = 0;
  const void* data = nullptr;
  EXPECT_EQ(0, aStreamBuffer_Get(lib, buffer, &count, &data, nullptr));
  return count ? std::string(static_cast<const char*>(data), count) : std::string();
}

TEST_F(FwStreamBuffer, CreateValidates) {
  // A bogus non-null start value makes it visible that a refused create sets the result to null
  // instead of leaving it alone.
  aStreamRef buffer = reinterpret_cast<aStreamRef>(0x1);
  EXPECT_EQ(aErrRange, AERR(aStreamBuffer_Create(lib, 0, &buffer, ERR)));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(aErrParam, AERR(aStreamBuffer_Create(lib, 8, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreatePipe(nullptr, &buffer, ERR)));
  // Only buffers and pipes answer the buffer calls.
  unsigned char memory[4];
  aStreamRef other = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, memory, 4, &other, nullptr));
  size_t count;
  // A memory stream is a valid stream but has no buffer behind it, so both calls must refuse it by
  // its kind.
  EXPECT_EQ(aErrParam, AERR(aStreamBuffer_Get(lib, other, &count, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStreamBuffer_Flush(lib, other, nullptr, ERR)));
  aStream_Destroy(lib, other, nullptr);
}

TEST_F(FwStreamBuffer, WrappedContentIsShownAndFlushedInOrder) {
  // Steps below, near and far above the 6 bytes of the first write, so that the same sequence
  // meets different storage sizes. If the storage holds 8 bytes, for instance, g and h fill the
  // last two places and i goes to the front.
  for (size_t growth : {1u, 3u, 8u, 512u}) {
    aStreamRef buffer = nullptr;
    ASSERT_EQ(0, aStreamBuffer_Create(lib, growth, &buffer, nullptr));
    EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, buffer, "abcdef", 6, ERR)));
    char four[4];
    // Leaves "ef" stored with free room before it, which is what lets the next writes wrap.
    EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, buffer, four, 4, ERR)));
    EXPECT_EQ(0, memcmp(four, "abcd", 4));
    EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, buffer, "g", 1, ERR)));  // put
    EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, buffer, "hi", 2, ERR)));  // write
    size_t count = 0;
    // Either result of Get may be left out; here only the count is asked for, 2 left over plus 3
    // new bytes.
    EXPECT_EQ(aErrNone, AERR(aStreamBuffer_Get(lib, buffer, &count, nullptr, ERR)));
    EXPECT_EQ(5u, count);
    // The content must come back as one contiguous run even if it is stored in two parts, since
    // content() builds its string from a single pointer and count.
    EXPECT_EQ("efghi", content(lib, buffer)) << growth;
    unsigned char memory[8] = {};
    aStreamRef target = nullptr;
    ASSERT_EQ(0, aStream_CreateMemory(lib, memory, sizeof memory, &target, nullptr));
    EXPECT_EQ(aErrNone, AERR(aStreamBuffer_Flush(lib, buffer, target, ERR)));
    EXPECT_EQ(0, memcmp(memory, "efghi", 5));
    EXPECT_EQ("", content(lib, buffer));
    unsigned char byte;
    // The flush emptied the buffer, and an empty buffer reports the end of the data. An empty pipe
    // answers aErrNotReady instead.
    EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, buffer, &byte, 1, ERR)));
    aStream_Destroy(lib, target, nullptr);
    aStream_Destroy(lib, buffer, nullptr);
  }
}

TEST_F(FwStreamBuffer, ManyWrapsKeepEveryByteInOrder) {
  aStreamRef buffer = nullptr;
  ASSERT_EQ(0, aStreamBuffer_Create(lib, 5, &buffer, nullptr));
  std::string written;
  std::string read;
  unsigned seed = 1;
  for (int round = 0; round < 400; ++round) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence of
    // sizes on each run, so a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Writes of 0 to 8 bytes against a growth step of 5. In round 0 the seed becomes 1103527590,
    // which gives n = 8 and take = 6, so two bytes stay behind for the next round.
    size_t n = (seed >> 16) % 9;
    std::string block;
    // The letter depends on the position in the whole stream, not in the block: the alphabet runs
    // on across blocks, so a lost, doubled or swapped byte shows in the comparison.
    for (size_t i = 0; i < n; ++i) block += static_cast<char>('a' + (written.size() + i) % 26);
    written += block;
    if (n) {
      ASSERT_EQ(0, aStream_Write(lib, buffer, block.data(), n, nullptr));
    }
    size_t take = (seed >> 8) % 8;
    for (size_t i = 0; i < take; ++i) {
      unsigned char byte;
      // Running dry is expected when take exceeds what is stored; the round then just ends early.
      if (aStream_Read(lib, buffer, &byte, 1, nullptr) != 0) break;
      read += static_cast<char>(byte);
    }
    if (round % 50 == 0) {
      // What is stored must be exactly the part of written that has not been read yet.
      EXPECT_EQ(written.substr(read.size()), content(lib, buffer));
    }
  }
  // Takes out what the rounds left behind, so that the final comparison covers the full length.
  read += drain(lib, buffer);
  EXPECT_EQ(written, read);
  aStream_Destroy(lib, buffer, nullptr);
}

// A buffer or pipe filled to 256 KB a byte or a few bytes at a time, with
// nothing read: every growth moves the content to new storage, and what the
// growths copy together stays within a small multiple of the content,
// whatever the growth step.
TEST_F(FwStreamBuffer, FillingInSmallPiecesCopiesEachByteABoundedNumberOfTimes) {
  const size_t target = size_t{256} << 10;
  for (size_t growth : {0u, 1u, 48u, 512u}) {  // 0: a pipe
    for (size_t piece : {1u, 5u}) {             // 1: put, 5: write
      const std::string label = std::to_string(growth) + " step, " + std::to_string(piece) + "-byte pieces";
      aStreamRef buffer = nullptr;
      if (growth)
        ASSERT_EQ(0, aStreamBuffer_Create(lib, growth, &buffer, nullptr));
      else
        ASSERT_EQ(0, aStream_CreatePipe(lib, &buffer, nullptr));
      // Null until the first write, so the first allocation does not count as a move.
      const void* storage = nullptr;
      size_t count = 0, copied = 0;
      while (count < target) {
        ASSERT_EQ(0, aStream_Write(lib, buffer, "abcde", piece, nullptr)) << label;
        const void* now = nullptr;
        ASSERT_EQ(0, aStreamBuffer_Get(lib, buffer, nullptr, &now, nullptr));
        // A changed pointer is taken as a move to new storage. The count still holds the length
        // before this write, which is the amount that had to be copied.
        if (now != storage && storage) copied += count;  // the content so far moved
        storage = now;
        count += piece;
      }
      // Growth by a fixed step fails this: 48 bytes at a time up to 262144 means some 5461 moves,
      // each copying half the final content on average.
      EXPECT_LE(copied, 3 * count) << label;
      std::string expected;
      // Takes the first piece bytes of the literal, as the writes did. With 5-byte pieces count
      // ends at 262145, one past the target, so the number of pieces comes from count and not from
      // target.
      for (size_t i = 0; i < count / piece; ++i) expected.append("abcde", piece);
      EXPECT_EQ(expected, content(lib, buffer)) << label;
      aStream_Destroy(lib, buffer, nullptr);
    }
  }
}

TEST_F(FwStreamBuffer, FlushWithoutTargetDropsAndTargetsNeedAProcedure) {
  aStreamRef buffer = nullptr;
  ASSERT_EQ(0, aStreamBuffer_Create(lib, 16, &buffer, nullptr));
  aStream_Write(lib, buffer, "abc", 3, nullptr);
  aStreamRef mute = nullptr;
  // A stream without any procedures can be created, but a flush into it has no way to deliver a
  // byte.
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, nullptr, nullptr, nullptr, &mute, nullptr));
  EXPECT_EQ(aErrMode, AERR(aStreamBuffer_Flush(lib, buffer, mute, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStreamBuffer_Flush(lib, buffer, buffer, ERR)));
  // Both refused flushes must leave the content as it was.
  EXPECT_EQ("abc", content(lib, buffer));
  // A target that fails part way keeps only the bytes it did not take.
  unsigned char two[2];
  aStreamRef small = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, two, sizeof two, &small, nullptr));
  // The target has room for a and b and then refuses c. Delivered bytes leave the buffer at once,
  // so a later flush does not send them twice.
  EXPECT_EQ(aErrEOF, AERR(aStreamBuffer_Flush(lib, buffer, small, ERR)));
  EXPECT_EQ("c", content(lib, buffer));
  // A null target is no error: the content is thrown away.
  EXPECT_EQ(aErrNone, AERR(aStreamBuffer_Flush(lib, buffer, nullptr, ERR)));
  EXPECT_EQ("", content(lib, buffer));
  // Blocks of two and more go through the target's write procedure.
  ScriptedSource sink;
  aStreamRef writer = nullptr;
  // The sink is the context of the two procedures, so it has to live as long as the writer stream.
  ASSERT_EQ(0, aStream_Create(lib, nullptr, ScriptedSource::put, ScriptedSource::write, nullptr, &sink, &writer,
                              nullptr));
  aStream_Write(lib, buffer, "xyz", 3, nullptr);
  EXPECT_EQ(aErrNone, AERR(aStreamBuffer_Flush(lib, buffer, writer, ERR)));
  EXPECT_EQ("xyz", sink.received);
  // The three bytes must arrive in a single write call, not byte by byte through put.
  EXPECT_EQ(1u, sink.writeCalls);
  for (aStreamRef s : {buffer, mute, small, writer}) aStream_Destroy(lib, s, nullptr);
}

TEST_F(FwStreamBuffer, PipeRunsDryWithNotReady) {
  aStreamRef pipe = nullptr;
  ASSERT_EQ(aErrNone, AERR(aStream_CreatePipe(lib, &pipe, ERR)));
  unsigned char byte;
  // More bytes can still arrive, so an empty pipe is not at its end and the caller may try again.
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, pipe, &byte, 1, ERR)));
  aStream_Write(lib, pipe, "ab", 2, nullptr);
  char four[4];
  // Two bytes cannot satisfy a read of four. The refused read must not use them up: the next one,
  // for two, still gets "ab".
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, pipe, four, 4, ERR)));
  EXPECT_EQ(aErrNone, AERR(aStream_Read(lib, pipe, four, 2, ERR)));
  EXPECT_EQ(0, memcmp(four, "ab", 2));
  // A line that arrives in pieces.
  aStream_Write(lib, pipe, "ab", 2, nullptr);
  char line[16];
  // The unfinished line must not be lost. The second call finds only c and the line feed newly
  // written, yet returns "abc", without the line end.
  EXPECT_EQ(aErrNotReady, AERR(aStream_ReadLine(lib, pipe, line, sizeof line, ERR)));
  aStream_Write(lib, pipe, "c\n", 2, nullptr);
  EXPECT_EQ(aErrNone, AERR(aStream_ReadLine(lib, pipe, line, sizeof line, ERR)));
  EXPECT_STREQ("abc", line);
  aStream_Destroy(lib, pipe, nullptr);
}

}  // namespace
