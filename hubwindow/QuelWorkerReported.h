#pragma once
// Which of the hub worker's reported values the window is known to show as
// the hub holds them. A value is known once a read of it was reported.
// After a reconnection, or a change the hub did not take, the window may
// show what the hub does not hold: the value is then not known until a read
// of it succeeds, and that read is reported even when it equals the last
// report. Values the polls do not read every time (the identity, the names)
// are read at every poll while they are not known.

#include <bitset>

class ReportedValues {
 public:
  static constexpr int kPorts = 8;  // the most a hub has
  enum Value {
    Identity,
    Names,
    Temperature,
    Input,
    Led,
    HubMode,
    UpstreamState,
    UpstreamMode,
    UpstreamBoost,
    EnumerationDelay,
    DownstreamBoost,
    Uptime,
    PortStates,  // then one per port for each of the per-port values
    PortErrors = PortStates + kPorts,
    CurrentLimits = PortErrors + kPorts,
    PortModes = CurrentLimits + kPorts,
    Count = PortModes + kPorts
  };

  // At first only the identity and the names are not known: the other
  // values are reported when they differ from the starting values of their
  // last-report members.
  ReportedValues() { forgetIdentity(); }

  // One port's value of a per-port kind.
  static int port(Value first, int port) { return first + port; }

  bool known(int value) const { return !unknown_[static_cast<size_t>(value)]; }
  void forget(int value) { unknown_.set(static_cast<size_t>(value)); }
  // A (re)connected hub: who it is and which names it holds.
  void forgetIdentity() {
    forget(Identity);
    forget(Names);
  }
  void forgetAll() { unknown_.set(); }

  // A read of the value succeeded: whether to report it (it differs from
  // the last report, or that was not known); known from now on.
  bool read(int value, bool changed) {
    const bool report = changed || !known(value);
    learn(value);
    return report;
  }
  // A read of a value that keeps its own memory of what the window shows
  // (the names) succeeded.
  void learn(int value) { unknown_.reset(static_cast<size_t>(value)); }

 private:
  std::bitset<Count> unknown_;
};
