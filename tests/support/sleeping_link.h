#pragma once
// The walk every transport's link takes through its sleeping states: its
// threads fall asleep between round trips, and the link stops with nothing
// or part of a packet received. Links sleep without a time limit, so a lost
// wake-up would hang a step; the guard turns that into a failure.

#include <gtest/gtest.h>

#include <chrono>

#include "aLink.h"
#include "aTime.h"
#include "sim/device.h"
#include "support/hang_guard.h"

namespace korvtest {

struct SleepCase {
  const char* name;
  korvsim::Bytes pending;  // bytes the receive thread holds when the link stops
};

inline const SleepCase kSleepCases[] = {{"idle", {}}, {"mid-packet", {0x02, 0x05, 0x03}}};

// roundTrip() makes one exchange on the running link and checks its answer.
template <typename RoundTrip>
void sleepTripAndStop(aLinkRef* link, korvsim::Device& device, const SleepCase& c, RoundTrip roundTrip) {
  for (int i = 0; i < 3; ++i) {
    aTime_MSSleep(100);  // both threads asleep again
    finishOrAbort("a round trip on a sleeping link", roundTrip);
  }
  if (!c.pending.empty()) {
    device.injectBytes(c.pending);
    aTime_MSSleep(100);  // taken by the receive thread, which sleeps again
  }
  finishOrAbort("stopping a sleeping link", [&] { EXPECT_EQ(aLink_Destroy(link), aErrNone); });
  EXPECT_TRUE(device.log().waitFor(korvsim::Direction::Received, korvsim::frameEquals({0xAF, 0x01, 0x00}),
                                   std::chrono::milliseconds(2000)))
      << "no link-stop packet";
}

}  // namespace korvtest
