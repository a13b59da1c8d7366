// Threads, messages and mutexes; the pipe between two threads.

#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aKorvane2/aStream.h"
#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnThread.h"
#include "fw_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cuts off to whole milliseconds, so a lower bound on the result is not met early: 19.9 ms counts
// as 19.
long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The body loop every runable follows: messages first, else a short yield.
class Loop : public vqnRunable {
 public:
  explicit Loop(vqnThread* thread) : m_thread(thread) {}
  int run() override {
    while (!m_thread->isDone()) {
      // Goes straight back for the next message, so a filled queue is worked off without pauses.
      // The stop request is still checked before each one.
      if (m_thread->handleMessage()) continue;
      m_thread->yield(2);
    }
    return 0;
  }

 private:
  vqnThread* m_thread;
};

// Waits (generously) until the condition holds.
template <typename F>
bool eventually(F condition) {
  auto start = Clock::now();
  while (!condition()) {
    // Gives up after 10 s and returns false, so a hanging thread becomes a failed check instead of
    // a hanging test.
    if (msSince(start) > 10000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Collects texts written by a worker thread and read by the test thread, so both sides go through
// the mutex.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made while the lock is held, so the caller can inspect it while the worker goes
    // on adding.
    return entries;
  }
};

// A message that leaves a trace when processed and, if given a counter, another when deleted, so a
// test can tell the two apart. It owns neither the journal nor the counter; both must outlive it.
class Note : public vqnMessage {
 public:
  Note(Journal* journal, std::string text, std::atomic<int>* deleted = nullptr)
      : m_journal(journal), m_text(std::move(text)), m_deleted(deleted) {}
  ~Note() override {
    if (m_deleted) ++*m_deleted;
  }
  void process() override { m_journal->add(m_text); }

 private:
  Journal* m_journal;
  std::string m_text;
  // Atomic because the destructor may run on the worker while the test reads the counter.
  std::atomic<int>* m_deleted;
};

TEST(FwThread, AsynchronousMessagesAreProcessedInOrder) {
  Journal journal;
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("worker", false));
  // Declared after the thread and so destroyed before it at the end of the scope, while the body
  // could still be running in it. That is why the thread is reset by hand.
  Loop loop(thread.get());
  thread->start(&loop);
  // With true the call does not wait for processing. The message belongs to the thread from here
  // on and is not deleted by the sender.
  for (const char* text : {"A", "B", "C"}) EXPECT_TRUE(thread->sendMessage(new Note(&journal, text), true));
  ASSERT_TRUE(eventually([&] { return journal.get().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), journal.get());
  EXPECT_STREQ("worker", thread->name());
  thread.reset();  // before the runable goes
}

TEST(FwThread, SynchronousSendReturnsAfterProcessing) {
  Journal journal;
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("worker", true));
  Loop loop(thread.get());
  thread->start(&loop);
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(thread->sendMessage(new Note(&journal, std::to_string(i)), false));
    // Checked with no waiting in between: after a synchronous send the entry must already be
    // there.
    EXPECT_EQ(static_cast<size_t>(i + 1), journal.get().size());
  }
  thread.reset();
}

// Its destructor still writes to what its sender owns.
class Lingering : public vqnMessage {
 public:
  explicit Lingering(bool* deleted) : m_deleted(deleted) {}
  ~Lingering() override {
    // The pause widens the gap between processing and the end of the deletion, so a send that
    // returns right after process() is caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *m_deleted = true;
  }
  void process() override {}

 private:
  bool* m_deleted;
};

TEST(FwThread, SynchronousSendReturnsOnlyAfterTheMessageIsDeleted) {
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("worker", false));
  Loop loop(thread.get());
  thread->start(&loop);
  for (int i = 0; i < 5; ++i) {
    // The sender frees this as soon as the send returns.
    std::unique_ptr<bool> deleted(new bool(false));
    // The destructor writes through this pointer on the worker thread. If the send came back
    // earlier, that write would hit memory the loop has already freed.
    EXPECT_TRUE(thread->sendMessage(new Lingering(deleted.get()), false));
    EXPECT_TRUE(*deleted) << "send " << i << " returned before the message was deleted";
  }
  thread.reset();
}

// A body that never looks at its messages.
class Deaf : public vqnRunable {
 public:
  explicit Deaf(vqnThread* thread) : m_thread(thread) {}
  // Reacts to the stop request but does not call handleMessage, so whatever is sent to it stays
  // queued.
  int run() override {
    while (!m_thread->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  }

 private:
  vqnThread* m_thread;
};

TEST(FwThread, SynchronousSendToAThreadThatNeverAnswersTimesOut) {
  Journal journal;
  std::atomic<int> deleted(0);
  {
    std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("deaf", false));
    Deaf deaf(thread.get());
    thread->start(&deaf);
    auto start = Clock::now();
    // The synchronous send has to give up by itself after about 5 s and return false. The lower
    // bound below allows 100 ms less than that.
    EXPECT_FALSE(thread->sendMessage(new Note(&journal, "ignored", &deleted), false));
    long elapsed = msSince(start);
    EXPECT_GE(elapsed, 4900);
    EXPECT_LT(elapsed, 30000);
    // Giving up does not hand the message back: it is still queued and owned by the thread, so the
    // sender must not delete it.
    EXPECT_EQ(0, deleted.load());
    thread.reset();
  }
  // The thread deleted the message it never processed.
  EXPECT_EQ(1, deleted.load());
  EXPECT_TRUE(journal.get().empty());
}

// Answers yields and context checks on its own thread, driven by messages.
class Probe : public vqnRunable {
 public:
  explicit Probe(vqnThread* thread) : m_thread(thread) {}
  // Records from inside the body whether the thread object recognises its own thread, then idles
  // until it is asked to stop.
  int run() override {
    m_onThread = m_thread->isThreadContext();
    // Set after m_onThread, so whoever sees m_started as true also reads the final answer.
    m_started = true;
    while (!m_thread->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  std::atomic<bool> m_onThread{false};
  std::atomic<bool> m_started{false};

 private:
  vqnThread* m_thread;
};

// The thread is not started here. The test calls yield and handleMessage on its own thread, so the
// timings do not depend on a worker body.
TEST(FwThread, YieldWaitsForAMessageOrTheTime) {
  Journal journal;
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("idle", false));
  EXPECT_FALSE(thread->yield(0));
  auto start = Clock::now();
  // True means that the full time went by without a message; a message, or a time of 0, gives
  // false.
  EXPECT_TRUE(thread->yield(20));
  long elapsed = msSince(start);
  EXPECT_GE(elapsed, 20);
  EXPECT_LT(elapsed, 2000);
  // A message sent during the wait ends it.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread->sendMessage(new Note(&journal, "wake"), true);
  });
  start = Clock::now();
  // The message arrives after about 50 ms. The 20 s limit is far above the 10 s bound, so a yield
  // that missed the message cannot pass.
  EXPECT_FALSE(thread->yield(20000));
  EXPECT_LT(msSince(start), 10000);
  sender.join();
  // With a message queued it returns at once.
  start = Clock::now();
  // yield only notices the message and does not take it out of the queue, so this second call
  // returns at once too.
  EXPECT_FALSE(thread->yield(20000));
  EXPECT_LT(msSince(start), 1000);
  // Processes one message on the calling thread. The second call finds the queue empty and returns
  // false.
  EXPECT_TRUE(thread->handleMessage());
  EXPECT_FALSE(thread->handleMessage());
  EXPECT_EQ((std::vector<std::string>{"wake"}), journal.get());
}

TEST(FwThread, ThreadContextIsTrueOnlyOnTheThread) {
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("probe", false));
  Probe probe(thread.get());
  EXPECT_FALSE(thread->isThreadContext());
  thread->start(&probe);
  // Without this wait m_onThread might be read before the body has set it.
  ASSERT_TRUE(eventually([&] { return probe.m_started.load(); }));
  EXPECT_TRUE(probe.m_onThread.load());
  EXPECT_FALSE(thread->isThreadContext());
  EXPECT_TRUE(thread->isRunning());
  thread.reset();
}

class Failing : public vqnRunable {
 public:
  int run() override { throw vqnException(aErrIO, "body failed"); }
};

// An exception that left the start function of a thread would end the whole process, so it has to
// be caught inside the thread.
TEST(FwThread, ABodyThatRaisesEndsItsThreadQuietly) {
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("failing", false));
  Failing failing;
  thread->start(&failing);
  ASSERT_TRUE(eventually([&] { return thread->isDone(); }));
  // Polled separately, because the thread may be marked done a moment before it has really ended.
  EXPECT_TRUE(eventually([&] { return !thread->isRunning(); }));
}

// Sends standard error into a pipe for its lifetime and notes when a text
// first appears there.
class StderrWatch {
 public:
  explicit StderrWatch(std::string wanted) : m_wanted(std::move(wanted)) {
    // Text still held back from earlier belongs to the old standard error and must not end up in
    // the pipe.
    fflush(stderr);
    int fds[2];
    // If there is no pipe, m_saved stays -1, no reader is started and the destructor has nothing
    // to undo.
    if (pipe(fds) != 0) return;
    m_saved = dup(2);
    dup2(fds[1], 2);
    // Descriptor 2 is now the write end this object keeps. An extra one left open would keep the
    // reader waiting for ever in the destructor.
    close(fds[1]);
    // Started in the constructor body, when the mutex and the text, declared after m_reader,
    // already exist. The descriptor is captured by value because fds is gone once the constructor
    // returns.
    m_reader = std::thread([this, fd = fds[0]] {
      char chunk[256];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(chunk, static_cast<size_t>(n));
        // Searches the text gathered so far rather than the new chunk, since the wanted text may
        // be split between two reads.
        if (!m_seen.load() && m_text.find(m_wanted) != std::string::npos) {
          // The time is stored before the flag is set, so whoever sees the flag finds a valid
          // time.
          m_seenAt = Clock::now();
          m_seen = true;
        }
      }
      close(fd);
    });
  }
  // The order matters: flush into the pipe, put the old descriptor back, which ends the reader's
  // input, and only then join it.
  ~StderrWatch() {
    if (m_saved < 0) return;
    fflush(stderr);
    dup2(m_saved, 2);  // closes the pipe's last write end: the reader ends
    close(m_saved);
    m_reader.join();
  }
  bool seen() const { return m_seen.load(); }
  // Only meaningful once seen() is true; before that it returns a default time point.
  Clock::time_point seenAt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seenAt;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  std::string m_wanted;
  int m_saved = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_text;
  Clock::time_point m_seenAt;
  std::atomic<bool> m_seen{false};
};

// Keeps running after being asked to stop, until the report of that appears
// on standard error, or 30 s at most.
class Stubborn : public vqnRunable {
 public:
  Stubborn(vqnThread* thread, const StderrWatch* watch) : m_thread(thread), m_watch(watch) {}
  int run() override {
    m_started = true;
    while (!m_thread->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The stop request has been seen by now; from here on the body refuses to end until the report
    // shows up.
    auto start = Clock::now();
    while (!m_watch->seen() && msSince(start) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Tells apart an end caused by the report from one caused by the 30 s limit.
    m_releasedByReport = m_watch->seen();
    // Set as the last step, so that a destructor that returned too early would find it still
    // false.
    m_finished = true;
    return 0;
  }
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_releasedByReport{false};

 private:
  vqnThread* m_thread;
  const StderrWatch* m_watch;
};

TEST(FwThread, DestroyingAThreadThatDoesNotStopReportsItAndWaits) {
  // Declared first, so that it outlives the body that keeps asking it.
  StderrWatch watch("thread (stubborn) not stopping");
  // A plain pointer, because the delete is itself the step being tested and timed.
  vqnThread* thread = vqnOSFactory::thread("stubborn", false);
  Stubborn stubborn(thread, &watch);
  thread->start(&stubborn);
  // The body must be running before the delete, or there would be nothing to wait for.
  ASSERT_TRUE(eventually([&] { return stubborn.m_started.load(); }));
  // Coarse timer slack makes every short sleep of this thread overshoot, as
  // on a loaded machine; the 5 s before the report must stay 5 s.
  ASSERT_EQ(0, prctl(PR_SET_TIMERSLACK, 20000000UL, 0, 0, 0));
  // The slack of 20 ms applies to the calling thread, the one that waits in the delete. Counting
  // 5000 sleeps of 1 ms as 5 s could then take up to about 105 s, well past the body's 30 s limit.
  auto start = Clock::now();
  delete thread;  // must not throw, and must not return before the body ended
  prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0);  // back to the default
  EXPECT_TRUE(stubborn.m_finished.load());
  // Ends the test here if no report came, since seenAt() would have no real time to give.
  ASSERT_TRUE(stubborn.m_releasedByReport.load()) << "no report within 30 s: " << watch.text();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(watch.seenAt() - start).count();
  // Measured from before the delete; 10 ms are allowed for rounding.
  EXPECT_GE(waited, 4990) << "reported before its 5 s were up";
}

TEST(FwThread, DestroyingAnUnstartedOrFinishedThreadIsQuiet) {
  delete vqnOSFactory::thread("never started", false);
  vqnThread* thread = vqnOSFactory::thread("quick", false);
  Loop loop(thread);
  thread->start(&loop);
  // The delete follows the start at once, so the thread may not even have reached its body yet.
  // The loop is still alive at this point, as the body needs it.
  delete thread;
}

class Counter : public vqnRunable {
 public:
  Counter(vqnMutex* mutex, long* value) : m_mutex(mutex), m_value(value) {}
  int run() override {
    for (int i = 0; i < 20000; ++i) {
      m_mutex->lock();
      // Reads, adds and writes back a plain long. Without the lock two threads could read the same
      // value and one of the steps would be lost.
      ++*m_value;
      m_mutex->unlock();
    }
    return 0;
  }

 private:
  vqnMutex* m_mutex;
  long* m_value;
};

TEST(FwThread, MutexKeepsCountersExact) {
  std::unique_ptr<vqnMutex> mutex(vqnOSFactory::mutex("counter"));
  long value = 0;
  // One object serves both threads. Its run() keeps the loop counter local, so only the guarded
  // value is shared.
  Counter counter(mutex.get(), &value);
  std::unique_ptr<vqnThread> a(vqnOSFactory::thread("a", false));
  std::unique_ptr<vqnThread> b(vqnOSFactory::thread("b", false));
  a->start(&counter);
  b->start(&counter);
  ASSERT_TRUE(eventually([&] { return a->isDone() && b->isDone(); }));
  // Both bodies are done, but taking the mutex once more also makes their last writes visible
  // here. Two times 20000 steps give 40000.
  mutex->lock();
  EXPECT_EQ(40000, value);
  mutex->unlock();
}

class PipeWriter : public vqnRunable {
 public:
  PipeWriter(aIOLibRef lib, aStreamRef pipe, const std::string* data) : m_lib(lib), m_pipe(pipe), m_data(data) {}
  int run() override {
    size_t done = 0;
    size_t step = 1;
    while (done < m_data->size()) {
      size_t n = std::min(step, m_data->size() - done);
      if (aStream_Write(m_lib, m_pipe, m_data->data() + done, n, nullptr) != 0) return 1;
      done += n;
      // Varies the block size between 1 and 3000: 1, 8, 57, 400, 2801, 1608 and so on, so the
      // blocks do not line up with the reader's chunks.
      step = step * 7 % 3000 + 1;
    }
    return 0;
  }

 private:
  aIOLibRef m_lib;
  aStreamRef m_pipe;
  const std::string* m_data;
};

TEST(FwThread, PipeCarriesBytesBetweenThreadsInOrder) {
  aIOLibRef lib = nullptr;
  ASSERT_EQ(0, aIO_GetLibRef(&lib, nullptr));
  aStreamRef pipe = nullptr;
  ASSERT_EQ(0, aStream_CreatePipe(lib, &pipe, nullptr));
  std::string data;
  // The pattern repeats after 251 bytes, which does not divide the 333-byte chunk, so a chunk that
  // is lost or out of place changes the result.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i % 251);
  PipeWriter writer(lib, pipe, &data);
  std::unique_ptr<vqnThread> thread(vqnOSFactory::thread("writer", false));
  thread->start(&writer);
  std::string received;
  char chunk[333];
  auto start = Clock::now();
  while (received.size() < data.size() && msSince(start) < 60000) {
    // A pipe read gets all it asks for or fails, so the last request must be cut to size: 600
    // chunks make 199800 bytes and leave 200.
    size_t want = std::min(sizeof chunk, data.size() - received.size());
    aErr err = aErrNone;
    if (aStream_Read(lib, pipe, chunk, want, &err) == 0) {
      received.append(chunk, want);
    } else {
      // Running ahead of the writer is the only failure allowed. Nothing was taken, so the same
      // amount is asked for again after giving way to the other thread.
      ASSERT_EQ(aErrNotReady, err);
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(data, received);
  // The writer uses the pipe and the library, so its thread has to end before the pipe is
  // destroyed, and the library goes last.
  thread.reset();
  aStream_Destroy(lib, pipe, nullptr);
  aIO_ReleaseLibRef(lib, nullptr);
}

}  // namespace
