// Library frame: reference, version, sleep, time, ticks, element pool,
// strlcpy/strlcat and vqnException.

#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <set>

#include "aKorvane2/vqnException.h"
#include "fw_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the library's basic services one by one: the check of its reference, sleeping, clock
// values, the element pool, bounded string copies and the exception class. Tests of library calls
// get a ready reference from the fixture and compare the code each call reports; the string and
// exception tests need none. Elapsed time is measured on the steady clock, so setting the system
// time can't disturb it, while ticks and dates are compared with the wall clock they are taken
// from.
long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using FwFrame = FwLib;

TEST_F(FwFrame, ReferenceIsCheckedByEveryCall) {
  EXPECT_EQ(aErrParam, AERR(aIO_GetLibRef(nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_ReleaseLibRef(nullptr, ERR)));
  // A reference that was never initialised: the version does not look at
  // it, everything else refuses it.
  struct {
    // Real zeroed memory, so that a check which reads through the reference finds readable words
    // but no valid mark.
    uint32_t words[8];
  } stranger = {};
  aIOLibRef bogus = reinterpret_cast<aIOLibRef>(&stranger);
  unsigned long version = 0;
  EXPECT_EQ(aErrNone, AERR(aIO_GetVersion(bogus, &version, ERR)));
  EXPECT_EQ(0x21000001UL, version);
  EXPECT_EQ(aErrParam, AERR(aIO_MSSleep(bogus, 0, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_ReleaseLibRef(bogus, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_GetVersion(nullptr, &version, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_GetVersion(lib, nullptr, ERR)));
  // The aErr* is optional.
  EXPECT_NE(0, aIO_MSSleep(bogus, 0, nullptr));
}

TEST_F(FwFrame, SleepBlocksForTheTimeGiven) {
  auto start = Clock::now();
  EXPECT_EQ(aErrNone, AERR(aIO_MSSleep(lib, 0, ERR)));
  // The upper limits are wide to allow for a busy machine; only the lower one, 30 ms below, is
  // strict.
  EXPECT_LT(msSince(start), 500);
  start = Clock::now();
  EXPECT_EQ(aErrNone, AERR(aIO_MSSleep(lib, 30, ERR)));
  long elapsed = msSince(start);
  EXPECT_GE(elapsed, 30);
  EXPECT_LT(elapsed, 3000);
}

TEST_F(FwFrame, TicksAreWallClockMillisecondsModuloTenThousandSeconds) {
  auto wallTicks = [] {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The seconds run from 0 to 9999, so the largest value is 9999 * 1000 + 999 = 9999999, after
    // which the count starts again at 0.
    return static_cast<unsigned long>(tv.tv_sec % 10000) * 1000UL + static_cast<unsigned long>(tv.tv_usec) / 1000UL;
  };
  unsigned long before = wallTicks();
  unsigned long ticks = 0;
  EXPECT_EQ(aErrNone, AERR(aIO_GetMSTicks(lib, &ticks, ERR)));
  unsigned long after = wallTicks();
  EXPECT_LE(ticks, 9999999UL);
  // The two readings enclose the tick value only if the count did not restart between them;
  // 9999999 before and 3 after would make both comparisons meaningless.
  if (before <= after) {  // no wrap in between
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, after);
  }
  EXPECT_EQ(aErrParam, AERR(aIO_GetMSTicks(lib, nullptr, ERR)));
}

TEST_F(FwFrame, TimeIsTheLocalDateAndTime) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  aTime t = {};
  EXPECT_EQ(aErrNone, AERR(aIO_GetTime(lib, &t, ERR)));
  // struct tm counts years from 1900, aTime holds the full year. The other fields are checked by
  // range alone, since the clock moves on between the two readings; 60 seconds allows for a leap
  // second.
  EXPECT_EQ(local.tm_year + 1900, t.year);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 60);
  EXPECT_EQ(aErrParam, AERR(aIO_GetTime(lib, nullptr, ERR)));
}

TEST_F(FwFrame, PoolRefusesZeroSizesAndNullPools) {
  // An invented address, never followed, that shows whether a refused call wrote to the result.
  aMemPoolRef pool = reinterpret_cast<aMemPoolRef>(0x1);
  EXPECT_EQ(aErrParam, AERR(aMemPool_Create(lib, 0, 8, &pool, ERR)));
  EXPECT_EQ(aErrParam, AERR(aMemPool_Create(lib, 8, 0, &pool, ERR)));
  EXPECT_EQ(reinterpret_cast<aMemPoolRef>(0x1), pool);  // nothing created
  EXPECT_EQ(aErrParam, AERR(aMemPool_Create(lib, 8, 8, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aMemPool_Destroy(lib, nullptr, ERR)));
  void* element = nullptr;
  EXPECT_EQ(aErrParam, AERR(aMemPool_Alloc(lib, nullptr, &element, ERR)));
}

TEST_F(FwFrame, PoolHandsOutDistinctAlignedElementsAndReusesTheLastFreed) {
  aMemPoolRef pool = nullptr;
  // An odd element size: every element must still be aligned and usable whole.
  ASSERT_EQ(aErrNone, AERR(aMemPool_Create(lib, 163, 4, &pool, ERR)));
  std::set<void*> seen;
  void* elements[10];
  for (int i = 0; i < 10; ++i) {  // spans three blocks
    ASSERT_EQ(aErrNone, AERR(aMemPool_Alloc(lib, pool, &elements[i], ERR)));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(elements[i]) % alignof(max_align_t));
    // Every element is filled to its last byte with its own number. The check after the loop reads
    // byte 162 of each, so an overlap with a neighbour filled later would show as a wrong number.
    memset(elements[i], i, 163);
    EXPECT_TRUE(seen.insert(elements[i]).second);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<char>(i), static_cast<char*>(elements[i])[162]);
  EXPECT_EQ(aErrNone, AERR(aMemPool_Free(lib, pool, elements[3], ERR)));
  void* again = nullptr;
  EXPECT_EQ(aErrNone, AERR(aMemPool_Alloc(lib, pool, &again, ERR)));
  EXPECT_EQ(elements[3], again);
  // All ten elements are still handed out here; destroying the pool must succeed without their
  // being freed first.
  EXPECT_EQ(aErrNone, AERR(aMemPool_Destroy(lib, pool, ERR)));
}

TEST(FwFrameStrl, BoundedCopiesFollowBSDSemantics) {
  struct Case {
    const char* start;
    const char* source;
    size_t size;
    bool cat;
    const char* result;
    size_t returned;
  };
  // The returned value is the length the full result would have had, so a value of at least size
  // means the text was cut: "ab" + "cdef" in 4 bytes gives "abc" and 6. In the last case no end
  // lies within 3 bytes, so nothing is appended and the result is 3 + 2 = 5.
  const Case cases[] = {
      {"", "hello", 10, false, "hello", 5},  {"", "hello", 3, false, "he", 5},
      {"", "hello", 1, false, "", 5},        {"", "", 4, false, "", 0},
      {"ab", "cd", 10, true, "abcd", 4},     {"ab", "cdef", 4, true, "abc", 6},
      {"ab", "cd", 3, true, "ab", 4},        {"abcd", "xy", 3, true, "abcd", 5},  // not terminated within size
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler makes a missing zero byte visible, as the comparison would run on into the Zs.
    memset(buffer, 'Z', sizeof buffer);
    strcpy(buffer, c.start);
    size_t n = c.cat ? strlcat(buffer, c.source, c.size) : strlcpy(buffer, c.source, c.size);
    EXPECT_EQ(c.returned, n) << c.start << "+" << c.source << "/" << c.size;
    EXPECT_STREQ(c.result, buffer) << c.start << "+" << c.source << "/" << c.size;
  }
  char untouched[4] = {'Q', 'Q', 'Q', '\0'};
  EXPECT_EQ(5u, strlcpy(untouched, "hello", 0));
  EXPECT_STREQ("QQQ", untouched);
}

TEST(FwFrameException, KeepsItsOwnCopyOfTheText) {
  char text[] = "opening file";
  vqnException* original = new vqnException(aErrIO, text);
  text[0] = 'X';
  EXPECT_STREQ("opening file", original->m_text);
  vqnException copy(*original);
  // The copy is read only after the original is gone, so a text shared between the two would be a
  // dangling pointer.
  delete original;
  EXPECT_EQ(aErrIO, copy.m_code);
  EXPECT_STREQ("opening file", copy.text());
  vqnException plain;
  EXPECT_EQ(32, static_cast<int>(plain.m_code));
  EXPECT_STREQ("", plain.text());
  plain = copy;
  EXPECT_STREQ("opening file", plain.text());
  try {
    throw vqnException(aErrRange, "thrown");
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrRange, e.code());
    EXPECT_STREQ("thrown", e.text());
  }
}

}  // namespace
