#pragma once
// The device side of a simulated serial port: a raw pseudo-terminal whose
// terminal side a client opens by path, and a thread that hands every byte
// the client sends to the simulation, under the simulation's lock.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bootsim {

class PtyPeer {
 public:
  // Called on the serving thread with the lock held.
  using Handler = std::function<void(uint8_t byte)>;
  // Called on the serving thread with the lock held, every few
  // milliseconds whether or not bytes came: for answers sent later.
  using Tick = std::function<void()>;

  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The terminal side's path; empty when no pseudo-terminal could be made.
  const std::string& path() const { return path_; }
  // Guards the simulation's state: held while the handler runs; take it in
  // the simulation's accessors.
  std::mutex& mutex() const { return mutex_; }

  // Starts serving; no-op without a pseudo-terminal.
  void Start(Handler handler, Tick tick = nullptr);
  // Stops serving (joins the thread); the terminal stays open.
  void Stop();

  // With the lock held. Sends all bytes; false once the port is gone.
  bool Write(const void* data, size_t n);
  // With the lock held: the device leaves, and the client's next read or
  // write on its terminal fails.
  void Vanish();

 private:
  void Run();

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  Handler handler_;
  Tick tick_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
};

}  // namespace bootsim
