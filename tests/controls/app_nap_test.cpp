// The suspender of the system's idle throttling keeps whether it holds an
// activity, so that a suspend and a resume always pair.

#include <gtest/gtest.h>

#include "AppNapSuspender.h"

namespace {

TEST(AppNapSuspender, KeepsWhetherItHoldsAnActivity) {
  AppNapSuspender s;
  EXPECT_FALSE(s.holdsActivity());
  s.resume();  // never suspended: nothing
  EXPECT_FALSE(s.holdsActivity());
  s.suspend();
  EXPECT_TRUE(s.holdsActivity());
  s.resume();
  EXPECT_FALSE(s.holdsActivity());
}

}  // namespace
