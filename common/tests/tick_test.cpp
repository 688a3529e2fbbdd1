/*
 * Checks the tick functions against a clock set by hand, and that real time returns once that
 * clock is destroyed.
 */
#include "corvane/tick.h"

#include <gtest/gtest.h>

TEST(TickTest, ManualClockDrivesTheTick) {
  corvane::ManualClock clock(1000);
  EXPECT_EQ(corvane::TickMs(), 1000u);
  clock.Advance(55);
  EXPECT_EQ(corvane::TickMs(), 1055u);
  EXPECT_EQ(corvane::TickMs64(), 1055u);
}

// 0xFFFFFFF0 + 0x20 is 0x100000010; the 32-bit tick keeps 0x10, yet the difference across the wrap
// is still 0x20.
TEST(TickTest, WrapsAsA32BitCounter) {
  corvane::ManualClock clock(0xFFFFFFF0ull);
  const uint32_t before = corvane::TickMs();
  EXPECT_EQ(before, 0xFFFFFFF0u);
  clock.Advance(0x20);
  const uint32_t after = corvane::TickMs();
  EXPECT_EQ(after, 0x10u);
  EXPECT_EQ(corvane::TickMs64(), 0x100000010ull);
  EXPECT_EQ(corvane::TickDiff(after, before), 0x20u);
}

TEST(TickTest, MonotonicClockComesBackAfterManualClock) {
  { corvane::ManualClock clock(5); }
  const uint64_t a = corvane::TickMs64();
  const uint64_t b = corvane::TickMs64();
  EXPECT_GE(b, a);
  EXPECT_GT(a, 5u);
}
