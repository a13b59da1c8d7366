// The engine tests' signal recorder.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "QuelEngine.h"
#include "Quel_DataStore.h"

namespace quel_test {

// What the engine reports, collected on the engine's thread (direct
// connections) and read by the test under one lock.
class Recorder {
 public:
  // One sig_guiAddDevice report; the tests expect parent 0 for a device found directly.
  struct Added {
    uint32_t sn;
    int model;
    uint32_t parent;
  };

  // The lambdas hold a pointer to this recorder, so it must outlive the engine's last signal. The
  // engine is also the context object, so deleting it ends the connections.
  void connectTo(QuelEngine* engine) {
    QObject::connect(engine, &QuelEngine::sig_guiAddDevice, engine,
                     [this](uint32_t sn, int model, uint32_t parent) { push([&] { added.push_back({sn, model, parent}); }); },
                     Qt::DirectConnection);
    QObject::connect(engine, &QuelEngine::sig_guiRemoveDevice, engine,
                     [this](uint32_t sn) { push([&] { removed.push_back(sn); }); }, Qt::DirectConnection);
    QObject::connect(engine, &QuelEngine::sig_guiSampleReady, engine,
                     [this](Quel_DataStore d) { push([&] { samples.push_back(d); }); }, Qt::DirectConnection);
    QObject::connect(engine, &QuelEngine::sig_messageForwarder, engine,
                     [this](QString s) { push([&] { messages.push_back(s); }); }, Qt::DirectConnection);
  }

  // Waits until pred holds (checked under the lock).
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // pred runs with the mutex held and reads the vectors directly; calling locked() from it would
    // lock the same non-recursive mutex twice.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  // The result is returned by value, so a copy of the data can leave the lock.
  template <typename F>
  auto locked(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }

  // This and the other const queries take no lock: call them from a waitFor predicate or inside
  // locked().
  size_t samplesOf(uint32_t sn) const {
    size_t n = 0;
    for (const Quel_DataStore& d : samples) n += d.serialNumber == sn;
    return n;
  }
  // Searches from the newest sample back and gives null when there is none. The pointer holds only
  // under the lock, since a later push_back may move the samples.
  const Quel_DataStore* lastOf(uint32_t sn) const {
    for (auto it = samples.rbegin(); it != samples.rend(); ++it)
      if (it->serialNumber == sn) return &*it;
    return nullptr;
  }
  bool wasAdded(uint32_t sn, int model, uint32_t parent) const {
    for (const Added& a : added)
      if (a.sn == sn && a.model == model && a.parent == parent) return true;
    return false;
  }
  bool wasRemoved(uint32_t sn) const {
    for (uint32_t r : removed)
      if (r == sn) return true;
    return false;
  }

  std::vector<Added> added;
  std::vector<uint32_t> removed;
  std::vector<Quel_DataStore> samples;
  std::vector<QString> messages;

 private:
  template <typename F>
  void push(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      f();
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed.notify_all();
  }

  mutable std::mutex mutex;
  std::condition_variable changed;
};

}  // namespace quel_test
