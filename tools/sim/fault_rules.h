// Faults a test sets on a simulated device: requests whose reply is dropped,
// replaced by a refusal, rewritten or delayed. A rule matches a request by
// its command byte and, optionally, its option (second byte, bits 0-5), and
// takes effect after `after` matching requests have passed unharmed (so "the
// second chunk" is after = 1). Not thread-safe: the owning Device serialises
// access.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace korvsim {

using ReplyRewrite = std::function<Bytes(const Bytes& reply)>;

struct FaultRule {
  enum class Kind { Drop, Error, Rewrite, Delay };
  Kind kind = Kind::Drop;
  uint8_t command = 0;
  std::optional<uint8_t> option;
  unsigned after = 0;
  uint8_t code = 0;                  // Error
  ReplyRewrite rewrite;              // Rewrite
  std::chrono::milliseconds delay{0};  // Delay
};

// What the rules make of one request.
struct FaultVerdict {
  bool drop = false;
  std::optional<uint8_t> error;
  std::vector<ReplyRewrite> rewrites;  // applied in order
  std::chrono::milliseconds delay{0};  // added to the device's reply delay
};

class FaultRules {
 public:
  void add(FaultRule rule);
  void clear() { rules_.clear(); }
  // Counts the request against every rule it matches.
  FaultVerdict apply(const Bytes& request);

 private:
  struct Entry {
    FaultRule rule;
    unsigned seen = 0;
  };
  std::vector<Entry> rules_;
};

}  // namespace korvsim
