// Named mutexes, millisecond time and sleep, and files.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../devicelib/unix/unix_time_internal.h"
#include "aFile.h"
#include "aMutex.h"
#include "aTime.h"

#if defined(__SANITIZE_THREAD__)
// The mutex tests misuse mutexes on purpose (unlock by a non-owner, destroy
// while held) to see the errors reported; the sanitizer must let them run.
extern "C" const char* __tsan_default_options() {
  // The sanitizer runtime looks this function up by its unmangled name and reads the string at
  // start-up, so nothing in the program calls it.
  return "report_mutex_bugs=0:report_destroy_locked=0";
}
#endif

namespace {

// ---------------------------------------------------------------- mutexes

TEST(MutexTest, CreateAcceptsNamesUpTo255Characters) {
  // Each row gives its name either as a literal or through longName, which can build the 255 and
  // 256 character strings on both sides of the limit.
  struct Case {
    const char* label;
    const char* name;
    std::string longName;  // used when name is null and longName is not empty
    bool created;
    std::string identifier;
  };
  const std::string max(255, 'm');
  const std::string tooLong(256, 'm');
  const Case cases[] = {
      {"null name", nullptr, "", true, ""},
      {"short name", "link registry", "", true, "link registry"},
      {"255 characters", nullptr, max, true, max},
      {"256 characters", nullptr, tooLong, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty longName selects the literal, which may itself be null. The null row thus reaches
    // aMutex_Create as a real null pointer, and the mutex then answers with an empty identifier.
    const char* name = c.longName.empty() ? c.name : c.longName.c_str();
    aMutex* mutex = aMutex_Create(name);
    ASSERT_EQ(mutex != nullptr, c.created);
    if (mutex != nullptr) {
      EXPECT_EQ(std::string(aMutex_Identifier(mutex)), c.identifier);
      EXPECT_EQ(aMutex_Destroy(&mutex), aErrNone);
      EXPECT_EQ(mutex, nullptr);
    }
  }
}

TEST(MutexTest, NullMutexGivesParam) {
  aMutex* none = nullptr;
  EXPECT_EQ(aMutex_Lock(nullptr), aErrParam);
  EXPECT_EQ(aMutex_TryLock(nullptr), aErrParam);
  EXPECT_EQ(aMutex_Unlock(nullptr), aErrParam);
  EXPECT_EQ(aMutex_Destroy(nullptr), aErrParam);
  // A pointer to a null handle is refused just like a null pointer, so destroying the same handle
  // twice gives an error the second time.
  EXPECT_EQ(aMutex_Destroy(&none), aErrParam);
  EXPECT_EQ(aMutex_Identifier(nullptr), nullptr);
}

class MutexLockTest : public ::testing::Test {
 protected:
  // The mutex is already created by the member initializer when SetUp runs. A failed assertion
  // here keeps the test body from running with a null mutex.
  void SetUp() override { ASSERT_NE(mutex_, nullptr); }
  void TearDown() override {
    // A test may destroy the mutex itself, which sets mutex_ to null and leaves nothing to do
    // here.
    if (mutex_ != nullptr) {
      aMutex_Destroy(&mutex_);
    }
  }
  aMutex* mutex_ = aMutex_Create("test");
};

TEST_F(MutexLockTest, OwnerErrorsAreReportedNotDeadlocked) {
  ASSERT_EQ(aMutex_Lock(mutex_), aErrNone);
  // The same thread gets a different error from each call on a mutex it already holds: Lock
  // reports a duplicate where it would otherwise wait for itself forever, and TryLock reports
  // busy.
  EXPECT_EQ(aMutex_Lock(mutex_), aErrDuplicate);
  EXPECT_EQ(aMutex_TryLock(mutex_), aErrBusy);
  EXPECT_EQ(aMutex_Unlock(mutex_), aErrNone);
  // Not locked any more: nobody owns it.
  EXPECT_EQ(aMutex_Unlock(mutex_), aErrPermission);
  // Taking the mutex again shows that the refused unlock did not damage its state.
  EXPECT_EQ(aMutex_TryLock(mutex_), aErrNone);
  EXPECT_EQ(aMutex_Unlock(mutex_), aErrNone);
}

TEST_F(MutexLockTest, OtherThreadCannotTakeOrReleaseAHeldMutex) {
  ASSERT_EQ(aMutex_Lock(mutex_), aErrNone);
  // The thread stores its results here and they are read after join, which orders the accesses, so
  // plain variables are enough.
  aErr tryLock = aErrNone;
  aErr unlock = aErrNone;
  std::thread other([&] {
    tryLock = aMutex_TryLock(mutex_);
    unlock = aMutex_Unlock(mutex_);
  });
  other.join();
  EXPECT_EQ(tryLock, aErrBusy);
  EXPECT_EQ(unlock, aErrPermission);
  // This succeeds because the other thread's refused unlock left the ownership with this thread.
  ASSERT_EQ(aMutex_Unlock(mutex_), aErrNone);

  // Ownership belongs to a thread, so the new thread must do both the locking and the unlocking.
  // With the mutex free, the same two calls that failed above now succeed.
  std::thread taker([&] {
    tryLock = aMutex_TryLock(mutex_);
    unlock = aMutex_Unlock(mutex_);
  });
  taker.join();
  EXPECT_EQ(tryLock, aErrNone);
  EXPECT_EQ(unlock, aErrNone);
}

TEST_F(MutexLockTest, LockWaitsForTheOwner) {
  ASSERT_EQ(aMutex_Lock(mutex_), aErrNone);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    EXPECT_EQ(aMutex_Lock(mutex_), aErrNone);
    acquired = true;
    EXPECT_EQ(aMutex_Unlock(mutex_), aErrNone);
  });
  // Gives the waiter time to reach the lock. If it starts late, acquired is still false, so a slow
  // machine cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  // The unlock must come before the join: the waiter cannot finish while this thread holds the
  // mutex, and both would wait forever.
  ASSERT_EQ(aMutex_Unlock(mutex_), aErrNone);
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST_F(MutexLockTest, SerialisesCounterUpdates) {
  const int kThreads = 4;
  const int kRounds = 2000;
  // A plain long on purpose: without mutual exclusion, increments could be lost and the total
  // would fall below 4 * 2000 = 8000.
  long counter = 0;  // protected by mutex_ alone
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        // A fatal assertion in a lambda returns from that lambda alone. It would end this thread's
        // rounds, and the final count would then be too low as well.
        ASSERT_EQ(aMutex_Lock(mutex_), aErrNone);
        counter++;
        ASSERT_EQ(aMutex_Unlock(mutex_), aErrNone);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(MutexLockTest, DestroyOfAHeldMutexReportsBusyAndStillFrees) {
  ASSERT_EQ(aMutex_Lock(mutex_), aErrNone);
  // The error is a report and not a refusal: the handle is cleared although the mutex was held, so
  // TearDown does not destroy it a second time.
  EXPECT_EQ(aMutex_Destroy(&mutex_), aErrBusy);
  EXPECT_EQ(mutex_, nullptr);
}

// ---------------------------------------------------------------- time

TEST(TimeTest, WallClockTicksMatchTheSystemClock) {
  uint64_t system = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  uint64_t ticks = aTime_GetMSTicks();
  // The two clocks are read one after the other, so a difference of one second either way is
  // allowed. Adding to both sides avoids an unsigned subtraction that could wrap below zero.
  EXPECT_GE(ticks + 1000, system);
  EXPECT_LE(ticks, system + 1000);
}

TEST(TimeTest, MonotonicTicksNeverGoBack) {
  uint64_t previous = aTime_GetMonotonicMSTicks();
  EXPECT_GT(previous, 0u);
  for (int i = 0; i < 1000; i++) {
    uint64_t now = aTime_GetMonotonicMSTicks();
    // Equal readings are allowed, since many of these calls can fall within the same millisecond.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

// Stands in for the real sleep: it appends each requested step to the vector behind ref and
// reports success, so the cutting runs to its end without any waiting.
aErr sRecordStep(uint32_t us, void* ref) {
  static_cast<std::vector<uint32_t>*>(ref)->push_back(us);
  return aErrNone;
}

TEST(TimeTest, SleepIsCutIntoStepsBelowOneSecond) {
  // Steps are in microseconds and at most 999999. For 2500 ms that gives 2500000 = 999999 + 999999
  // + 500002, and for 1000 ms a full step and a last one of 1. Zero milliseconds makes no call at
  // all.
  struct Case {
    uint64_t ms;
    std::vector<uint32_t> steps;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1000}},
      {999, {999000}},
      {1000, {999999, 1}},
      {2500, {999999, 999999, 500002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    std::vector<uint32_t> steps;
    EXPECT_EQ(aTime_SleepInSteps(c.ms, sRecordStep, &steps), aErrNone);
    EXPECT_EQ(steps, c.steps);
  }
}

// State for sFailAfter: allowed is the number of calls that succeed, and calls counts every call,
// the failing one included.
struct FailingStep {
  int allowed;
  int calls;
};

aErr sFailAfter(uint32_t, void* ref) {
  FailingStep* step = static_cast<FailingStep*>(ref);
  // The count is compared before it is raised. With allowed at 3, the calls that see 0, 1 and 2
  // succeed; the fourth sees 3, fails and leaves calls at 4.
  return step->calls++ < step->allowed ? aErrNone : aErrUnknown;
}

TEST(TimeTest, AFailedStepEndsTheSleep) {
  // Also shows that a count too large for microseconds does not wrap to a
  // short sleep.
  FailingStep step{3, 0};
  // The step's own error comes back unchanged, and the count of 4 below shows that no step follows
  // the failed one.
  EXPECT_EQ(aTime_SleepInSteps(UINT64_MAX, sFailAfter, &step), aErrUnknown);
  EXPECT_EQ(step.calls, 4);
}

TEST(TimeTest, SleepLastsAtLeastTheRequestedTime) {
  struct Case {
    uint64_t ms;
    // A loose upper limit that leaves room for a busy machine; the lower limit is the exact
    // requirement.
    uint64_t atMost;
  };
  const Case cases[] = {{0, 500}, {5, 500}, {30, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(aTime_MSSleep(c.ms), aErrNone);
    // The cast drops fractions, so a sleep of 4.9 ms counts as 4 and fails the 5 ms row. The
    // steady clock keeps changes of the system time out of the result.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    EXPECT_GE(elapsed, static_cast<long>(c.ms));
    EXPECT_LE(elapsed, static_cast<long>(c.atMost));
  }
}

// Raised by the handler on the sleeping thread and read by the test thread, hence atomic.
std::atomic<int> sSignals{0};

void sCountSignal(int) { sSignals++; }

TEST(TimeTest, SleepResumesAfterASignal) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = sCountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
  // The handler must be in place before the signal is sent, because the default action of SIGUSR1
  // ends the whole process.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  sSignals = 0;

  std::atomic<long> elapsed{0};
  std::atomic<bool> started{false};
  std::thread sleeper([&] {
    started = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(aTime_MSSleep(300), aErrNone);
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  });
  // started is set just before the sleep begins, so the 50 ms that follow this loop let the thread
  // get into the sleep before the signal arrives.
  while (!started) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Directs the signal at the sleeping thread; one sent to the process could be handled by another
  // thread and interrupt nothing.
  pthread_kill(sleeper.native_handle(), SIGUSR1);
  sleeper.join();
  // Restored after the join, so the signal has been handled by then and later tests find the
  // earlier action again.
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(sSignals, 1);
  // The signal arrives about 50 ms into the sleep. Giving up there would leave elapsed far below
  // 300, so reaching it shows that the remaining time was slept too.
  EXPECT_GE(elapsed, 300);
}

// ---------------------------------------------------------------- files

class FileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in the array itself, so dir_ is copied afterwards. If it
  // fails, dir_ stays empty and TearDown removes nothing.
  void SetUp() override {
    char pattern[] = "/tmp/korvane-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Closes a file that a test left open, then removes the directory. The error_code overloads keep
  // a failed cleanup from throwing, and the added permissions apply to dir_ itself, not to
  // directories inside it.
  void TearDown() override {
    if (file_ != nullptr) {
      aFile_Close(&file_);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string MakeFile(const std::string& name, const std::string& content) const {
    std::string path = Path(name);
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the path is returned. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Reads through a stream of its own, so it sees what has reached the file and not what a handle
  // still buffers. A file that cannot be opened gives an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The same file named through "./" steps, `length` characters long.
  std::string PaddedPath(const std::string& name, size_t length) const {
    std::string path = dir_ + "/";
    // Each step adds two characters, so the result can end up one short, which the extra slash
    // makes good. With a 24-character dir_ and the name "f", 499 steps give 1024 characters; a
    // length of 1025 takes the same steps and one slash.
    while (path.size() + 2 + name.size() <= length) {
      path += "./";
    }
    path += name;
    if (path.size() < length) {
      path.insert(dir_.size(), "/");  // "//" names the same directory
    }
    return path;
  }

  // Keeps the handle in file_ so that TearDown closes it even when an assertion ends the test
  // early. Close the previous file first, because its handle is overwritten here.
  aFileRef Open(const std::string& path, int mode) {
    file_ = aFile_Open(path.c_str(), mode);
    return file_;
  }

  std::string dir_;
  aFileRef file_ = nullptr;
};

// Guards the length tests below: if the 1025-character path did not name the file, those tests
// would see a refusal for the wrong reason.
TEST_F(FileTest, PaddedPathHelperNamesTheFile) {
  std::string path = MakeFile("f", "x");
  for (size_t length : {size_t{1024}, size_t{1025}}) {
    std::string padded = PaddedPath("f", length);
    ASSERT_EQ(padded.size(), length);
    struct stat info;
    ASSERT_EQ(stat(padded.c_str(), &info), 0);
  }
}

TEST_F(FileTest, ExistsOnlyForFiles) {
  std::string file = MakeFile("present", "x");
  // The two padded rows name the same existing file, so the length alone decides their result. A
  // directory counts as not existing.
  struct Case {
    const char* label;
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"file", file, true},
      {"missing", Path("absent"), false},
      {"directory", dir_, false},
      {"1024 characters", PaddedPath("present", 1024), true},
      {"1025 characters", PaddedPath("present", 1025), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(aFile_Exists(c.path.c_str()), c.exists);
  }
  EXPECT_FALSE(aFile_Exists(nullptr));
}

TEST_F(FileTest, OpenRefusesBadArguments) {
  std::string file = MakeFile("present", "x");
  // Only the opening is judged. The write row empties the file, which does not matter to the rows
  // after it.
  struct Case {
    const char* label;
    std::string path;
    int mode;
    bool opens;
  };
  const Case cases[] = {
      {"read", file, aFileModeRead, true},
      {"write", file, aFileModeWrite, true},
      {"append", file, aFileModeAppend, true},
      {"mode 3", file, 3, false},
      {"mode -1", file, -1, false},
      {"empty path", "", aFileModeWrite, false},
      {"missing file for reading", Path("absent"), aFileModeRead, false},
      {"directory for writing", dir_, aFileModeWrite, false},
      {"1024 characters", PaddedPath("present", 1024), aFileModeRead, true},
      {"1025 characters", PaddedPath("present", 1025), aFileModeRead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // This handle hides the path string of the same name. It is closed within its round, so no two
    // rows hold the file open together.
    aFileRef file = aFile_Open(c.path.c_str(), c.mode);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file != nullptr) {
      EXPECT_EQ(aFile_Close(&file), aErrNone);
      EXPECT_EQ(file, nullptr);
    }
  }
  EXPECT_EQ(aFile_Open(nullptr, aFileModeRead), nullptr);
}

TEST_F(FileTest, WriteTruncatesAndAppendAddsAtTheEnd) {
  std::string path = MakeFile("log", "old content");
  ASSERT_NE(Open(path, aFileModeWrite), nullptr);
  size_t count = 0;
  EXPECT_EQ(aFile_Write(file_, "abc", 3, &count), aErrNone);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(aFile_Close(&file_), aErrNone);
  EXPECT_EQ(Contents(path), "abc");

  ASSERT_NE(Open(path, aFileModeAppend), nullptr);
  // Starts at a value the call should not return, so an output left untouched would show. Append
  // mode begins at the end, here 3.
  size_t position = 99;
  EXPECT_EQ(aFile_GetPosition(file_, &position), aErrNone);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(aFile_Write(file_, "de", 2, nullptr), aErrNone);
  ASSERT_EQ(aFile_Close(&file_), aErrNone);
  EXPECT_EQ(Contents(path), "abcde");

  // Append creates a missing file.
  ASSERT_NE(Open(Path("new"), aFileModeAppend), nullptr);
  EXPECT_EQ(aFile_Write(file_, "z", 1, nullptr), aErrNone);
  ASSERT_EQ(aFile_Close(&file_), aErrNone);
  EXPECT_EQ(Contents(Path("new")), "z");
}

TEST_F(FileTest, AppendModeCanReadWhatItHolds) {
  std::string path = MakeFile("log", "abc");
  ASSERT_NE(Open(path, aFileModeAppend), nullptr);
  char buffer[8] = {};
  size_t count = 99;
  // The position starts at the end of the content, so there is nothing to read until the seek to
  // 0. After it, 3 bytes for a request of 8 still count as success.
  EXPECT_EQ(aFile_Read(file_, buffer, sizeof buffer, &count), aErrEOF);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(aFile_Seek(file_, 0, aSeekStart), aErrNone);
  EXPECT_EQ(aFile_Read(file_, buffer, sizeof buffer, &count), aErrNone);
  EXPECT_EQ(std::string(buffer, count), "abc");
}

TEST_F(FileTest, OperationsCheckModeAndArguments) {
  std::string path = MakeFile("data", "line\n");
  aFileRef reader = aFile_Open(path.c_str(), aFileModeRead);
  aFileRef writer = aFile_Open(Path("out").c_str(), aFileModeWrite);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  char buffer[16];
  size_t value = 0;
  struct Case {
    const char* label;
    aErr result;
    aErr expected;
  };
  // The calls run while this table is built, in row order, and the loop below merely compares
  // results. The rows share buffer and value, so neither holds a meaningful result afterwards.
  const Case cases[] = {
      {"read from a writer", aFile_Read(writer, buffer, 1, nullptr), aErrMode},
      {"read line from a writer", aFile_ReadLine(writer, buffer, sizeof buffer, &value), aErrMode},
      {"write to a reader", aFile_Write(reader, "x", 1, nullptr), aErrMode},
      {"printf to a reader", aFile_Printf(reader, "%d", 1), aErrMode},
      {"unbuffer a reader", aFile_SetUnbuffered(reader), aErrMode},
      {"read null file", aFile_Read(nullptr, buffer, 1, nullptr), aErrParam},
      {"read null buffer", aFile_Read(reader, nullptr, 1, nullptr), aErrParam},
      {"write null file", aFile_Write(nullptr, "x", 1, nullptr), aErrParam},
      {"write null data", aFile_Write(writer, nullptr, 1, nullptr), aErrParam},
      {"seek null file", aFile_Seek(nullptr, 0, aSeekStart), aErrParam},
      {"size null file", aFile_GetSize(nullptr, &value), aErrParam},
      {"size null out", aFile_GetSize(reader, nullptr), aErrParam},
      {"position null file", aFile_GetPosition(nullptr, &value), aErrParam},
      {"position null out", aFile_GetPosition(reader, nullptr), aErrParam},
      {"read line null file", aFile_ReadLine(nullptr, buffer, sizeof buffer, &value), aErrParam},
      {"read line null buffer", aFile_ReadLine(reader, nullptr, 4, &value), aErrParam},
      {"read line null length", aFile_ReadLine(reader, buffer, sizeof buffer, nullptr),
       aErrParam},
      {"read line size 0", aFile_ReadLine(reader, buffer, 0, &value), aErrParam},
      {"unbuffer null file", aFile_SetUnbuffered(nullptr), aErrParam},
      {"printf null file", aFile_Printf(nullptr, "%d", 1), aErrParam},
      {"close null pointer", aFile_Close(nullptr), aErrParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.result, c.expected);
  }
  // Nothing above consumed the reader's line.
  EXPECT_EQ(aFile_ReadLine(reader, buffer, sizeof buffer, &value), aErrNone);
  EXPECT_STREQ(buffer, "line\n");

  EXPECT_EQ(aFile_Close(&reader), aErrNone);
  // The first close set reader to null, so this call is refused as a null handle and does not
  // close the file twice.
  EXPECT_EQ(aFile_Close(&reader), aErrParam);
  EXPECT_EQ(aFile_Close(&writer), aErrNone);
}

TEST_F(FileTest, ReadReportsEndOfFile) {
  std::string path = MakeFile("data", "abcde");
  ASSERT_NE(Open(path, aFileModeRead), nullptr);
  char buffer[8] = {};
  size_t count = 99;
  // The steps share one handle and depend on their order. Of 5 bytes the first read takes 3, and
  // the request for 8 gets the last 2 without an error. End of file is reported once nothing is
  // left, though a read of 0 bytes succeeds even there.
  struct Step {
    size_t length;
    aErr expected;
    std::string bytes;
  };
  const Step steps[] = {
      {0, aErrNone, ""}, {3, aErrNone, "abc"}, {8, aErrNone, "de"}, {1, aErrEOF, ""}, {0, aErrNone, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.bytes + " of " + std::to_string(s.length));
    EXPECT_EQ(aFile_Read(file_, buffer, s.length, &count), s.expected);
    EXPECT_EQ(std::string(buffer, count), s.bytes);
  }
}

TEST_F(FileTest, SeekStaysWithinTheFile) {
  std::string path = MakeFile("ten", "0123456789");
  ASSERT_NE(Open(path, aFileModeRead), nullptr);
  // The file has 10 bytes, and position 10, just past the last one, is allowed: from 4, an offset
  // of 6 works and 7 is refused. A refused seek leaves the position alone, and 4 + INT64_MAX must
  // be refused without wrapping to a negative number.
  struct Case {
    int64_t from;  // position before the seek
    int64_t offset;
    int origin;
    aErr expected;
    size_t position;  // after the seek
  };
  const Case cases[] = {
      {5, 0, aSeekStart, aErrNone, 0},
      {5, 10, aSeekStart, aErrNone, 10},
      {5, 11, aSeekStart, aErrRange, 5},
      {5, -1, aSeekStart, aErrRange, 5},
      {5, 0, aSeekEnd, aErrNone, 10},
      {5, 1, aSeekEnd, aErrRange, 5},
      {5, -10, aSeekEnd, aErrNone, 0},
      {5, -11, aSeekEnd, aErrRange, 5},
      {4, 6, aSeekCurrent, aErrNone, 10},
      {4, 7, aSeekCurrent, aErrRange, 4},
      {4, -4, aSeekCurrent, aErrNone, 0},
      {4, -5, aSeekCurrent, aErrRange, 4},
      {4, 3, 7, aErrNone, 3},  // unknown origin counts from the start
      {4, INT64_MAX, aSeekCurrent, aErrRange, 4},
      {4, INT64_MIN, aSeekEnd, aErrRange, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from origin " + std::to_string(c.origin));
    // Sets the starting point again, since the previous row may have moved the position.
    ASSERT_EQ(aFile_Seek(file_, c.from, aSeekStart), aErrNone);
    EXPECT_EQ(aFile_Seek(file_, c.offset, c.origin), c.expected);
    size_t position = 99;
    EXPECT_EQ(aFile_GetPosition(file_, &position), aErrNone);
    EXPECT_EQ(position, c.position);
  }
}

TEST_F(FileTest, SizeKeepsThePositionAndCountsBufferedData) {
  ASSERT_NE(Open(Path("grow"), aFileModeWrite), nullptr);
  size_t size = 99;
  size_t position = 99;
  EXPECT_EQ(aFile_GetSize(file_, &size), aErrNone);
  EXPECT_EQ(size, 0u);
  // At the start the position is written too: 0.
  EXPECT_EQ(aFile_GetPosition(file_, &position), aErrNone);
  EXPECT_EQ(position, 0u);

  ASSERT_EQ(aFile_Write(file_, "abcdef", 6, nullptr), aErrNone);
  // Moves away from the end, so that a size query which lost the position would show in the check
  // below.
  ASSERT_EQ(aFile_Seek(file_, 2, aSeekStart), aErrNone);
  EXPECT_EQ(aFile_GetSize(file_, &size), aErrNone);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(aFile_GetPosition(file_, &position), aErrNone);
  EXPECT_EQ(position, 2u);

  // A refused query still clears its output, so the caller does not read an old size.
  size = 99;
  EXPECT_EQ(aFile_GetSize(nullptr, &size), aErrParam);
  EXPECT_EQ(size, 0u);
}

TEST_F(FileTest, ReadLineStopsAtNewlineOrFullBuffer) {
  // A size of 6 leaves room for 5 characters and the terminator. "abcd\n" fits exactly and ends in
  // a newline, so it succeeds; "abcde" fills the buffer without one and is an overrun, even when
  // the file ends there.
  struct Case {
    const char* label;
    std::string content;
    size_t size;
    aErr expected;
    std::string text;
  };
  const Case cases[] = {
      {"four letters and newline", "abcd\nnext", 6, aErrNone, "abcd\n"},
      {"eight letters", "abcdefgh\n", 6, aErrOverrun, "abcde"},
      {"short line", "ab\ncd\n", 6, aErrNone, "ab\n"},
      {"last line without newline", "abc", 6, aErrNone, "abc"},
      {"fills buffer at end of file", "abcde", 6, aErrOverrun, "abcde"},
      {"empty line", "\nx", 6, aErrNone, "\n"},
      {"empty file", "", 6, aErrEOF, ""},
      // A NUL byte is text like any other: the length counts what was read.
      {"NUL inside", std::string("a\0b\ncd", 7), 6, aErrNone, std::string("a\0b\n", 4)},
      {"begins with NUL", std::string("\0ab\n", 4), 6, aErrNone, std::string("\0ab\n", 4)},
      {"NUL in a long line", std::string("k\0xxxxxx\n", 9), 6, aErrOverrun, std::string("k\0xxx", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    aFileRef file = aFile_Open(MakeFile("lines", c.content).c_str(), aFileModeRead);
    ASSERT_NE(file, nullptr);
    char buffer[16];
    // The filler makes sure that the terminator checked below was written by the call and was not
    // there before.
    memset(buffer, 'z', sizeof buffer);
    size_t length = 99;
    EXPECT_EQ(aFile_ReadLine(file, buffer, c.size, &length), c.expected);
    EXPECT_EQ(length, c.text.size());
    // The limit keeps a wrong length from reading past the buffer. Building the string from a
    // count also keeps NUL bytes in the comparison.
    EXPECT_EQ(std::string(buffer, std::min(length, sizeof buffer)), c.text);
    EXPECT_EQ(buffer[c.text.size()], '\0');
    aFile_Close(&file);
  }
}

TEST_F(FileTest, ReadLineClearsItsOutputsBeforeAnyTest) {
  char buffer[4] = {'z', 'z', 'z', '\0'};
  size_t length = 99;
  // The missing file is an error, yet length and text are cleared first, so a caller that ignores
  // the result sees an empty line.
  EXPECT_EQ(aFile_ReadLine(nullptr, buffer, sizeof buffer, &length), aErrParam);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(FileTest, ReadLineWalksThroughLines) {
  ASSERT_NE(Open(MakeFile("lines", "one\ntwo\n"), aFileModeRead), nullptr);
  char buffer[16];
  size_t length = 0;
  EXPECT_EQ(aFile_ReadLine(file_, buffer, sizeof buffer, &length), aErrNone);
  EXPECT_STREQ(buffer, "one\n");
  EXPECT_EQ(aFile_ReadLine(file_, buffer, sizeof buffer, &length), aErrNone);
  EXPECT_STREQ(buffer, "two\n");
  // The newline after "two" ends that line and does not start an empty third one.
  EXPECT_EQ(aFile_ReadLine(file_, buffer, sizeof buffer, &length), aErrEOF);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(FileTest, PrintfFormatsAndUnbufferedWritesShowAtOnce) {
  std::string path = Path("out");
  ASSERT_NE(Open(path, aFileModeWrite), nullptr);
  // Must come before the first write, because the checks below read the file while it is still
  // open.
  ASSERT_EQ(aFile_SetUnbuffered(file_), aErrNone);
  EXPECT_EQ(aFile_Printf(file_, "%s=%04X;", "serial", 0xBEEFu), aErrNone);
  // No close, no flush: the bytes are in the file already.
  EXPECT_EQ(Contents(path), "serial=BEEF;");
  EXPECT_EQ(aFile_Write(file_, "x", 1, nullptr), aErrNone);
  EXPECT_EQ(Contents(path), "serial=BEEF;x");
}

TEST_F(FileTest, DeleteMapsRemovalErrors) {
  std::string file = MakeFile("victim", "x");
  std::string longFile = MakeFile("long", "x");
  std::filesystem::create_directory(Path("full"));
  MakeFile("full/inside", "x");
  // goneAfter describes the path after the call, so it is true for a file that was never there.
  struct Case {
    const char* label;
    std::string path;
    aErr expected;
    bool goneAfter;
  };
  // The 1025-character row must come before the 1024 one. Both name the same file, and the second
  // deletes it, after which the first could no longer find it still present.
  const Case cases[] = {
      {"existing file", file, aErrNone, true},
      {"missing file", Path("absent"), aErrNotFound, true},
      {"1025 characters", PaddedPath("long", 1025), aErrFileNameLength, false},
      {"1024 characters", PaddedPath("long", 1024), aErrNone, true},
      {"directory that is not empty", Path("full"), aErrIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(aFile_Delete(c.path.c_str()), c.expected);
    EXPECT_EQ(!std::filesystem::exists(c.path), c.goneAfter);
  }
  EXPECT_EQ(aFile_Delete(nullptr), aErrParam);
}

TEST_F(FileTest, DeleteInALockedDirectoryIsRefused) {
  // Root is not held back by directory permissions, so the refusal cannot be provoked.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may delete anywhere";
  }
  std::filesystem::create_directory(Path("locked"));
  std::string file = MakeFile("locked/file", "x");
  // Removing a file needs write permission on its directory, not on the file, so the directory
  // keeps read and search permission alone.
  ASSERT_EQ(chmod(Path("locked").c_str(), S_IRUSR | S_IXUSR), 0);
  EXPECT_EQ(aFile_Delete(file.c_str()), aErrPermission);
  // Gives the permissions back so that TearDown can remove the file; it changes those of dir_ but
  // not of this inner directory.
  chmod(Path("locked").c_str(), S_IRWXU);
  EXPECT_TRUE(aFile_Exists(file.c_str()));
}

}  // namespace
