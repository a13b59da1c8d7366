#pragma once
// Hand-offs between the test's thread and a QObject's thread that
// ThreadSanitizer can follow. Qt and GLib are not built with it, so their own
// hand-offs (futex-based mutexes, the event dispatcher's wake-up descriptor)
// are invisible to it and a queued copy would look like a race. These helpers
// order the two threads with std::mutex and std::condition_variable instead.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quel_test {

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Starts `thread` and returns once its event dispatcher exists.
inline void startThread(QThread& thread) {
  auto gate = std::make_shared<Gate>();
  const QMetaObject::Connection c =
      QObject::connect(&thread, &QThread::started, [gate] { gate->open(); });
  thread.start();
  gate->wait();
  QObject::disconnect(c);
}

// Holds the receiver's thread until release(): everything the test sends in
// between is queued behind the hold and handled after it.
class Batch {
 public:
  explicit Batch(QObject* receiver) : gate(std::make_shared<Gate>()) {
    auto g = gate;
    QMetaObject::invokeMethod(receiver, [g] { g->wait(); }, Qt::QueuedConnection);
  }
  ~Batch() { release(); }
  void release() { gate->open(); }

 private:
  std::shared_ptr<Gate> gate;
};

// Returns once the receiver's thread has handled everything queued before.
inline void drain(QObject* receiver) {
  auto gate = std::make_shared<Gate>();
  QMetaObject::invokeMethod(receiver, [gate] { gate->open(); }, Qt::QueuedConnection);
  gate->wait();
}

// Stops the thread of `receiver` and joins it. The thread quits on its own
// after the test's last wake-up of it, so that closing its dispatcher's
// descriptor is ordered after every write the test made to it.
inline void stopThread(QObject* receiver, QThread& thread) {
  {
    Batch hold(receiver);
    QMetaObject::invokeMethod(receiver, [] { QThread::currentThread()->quit(); },
                              Qt::QueuedConnection);
  }
  thread.wait();
}

}  // namespace quel_test
