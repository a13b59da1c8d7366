#pragma once
// Keeps the operating system from throttling a program that polls devices
// while it is in the background, for as long as its owner holds an activity.
// Linux has no such throttling: the class keeps the same interface and state
// (an activity held or not) and asks the system for nothing.

class AppNapSuspender {
 public:
  AppNapSuspender();
  // Releases the slot; an activity still held is not ended (owners call
  // resume first).
  ~AppNapSuspender();
  AppNapSuspender(const AppNapSuspender&) = delete;
  AppNapSuspender& operator=(const AppNapSuspender&) = delete;

  // Begins an activity and keeps its token.
  void suspend();
  // Ends the kept activity and empties the slot; nothing with an empty slot.
  void resume();

  bool holdsActivity() const { return token != nullptr; }

 private:
  const void* token = nullptr;
};
