#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillory::os {
namespace {

TEST(ClockTest, ConvertsUnixTimeToFileTimeTicks) {
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    uint64_t ticks;
  } cases[] = {
      {0, 0, 116444736000000000ull},
      {0, 99, 116444736000000000ull},  // below one tick: dropped
      {0, 100, 116444736000000001ull},
      {1, 999999999, 116444736019999999ull},
      // 2024-03-05 07:08:09 UTC
      {1709622489, 0, 116444736000000000ull + 1709622489ull * 10000000ull},
      {-11644473600, 0, 0},            // 1601-01-01 itself
      {-11644473601, 0, 0},            // before 1601: clamped
      {std::numeric_limits<int64_t>::min(), 0, 0},
      {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticks_from_unix_time(c.seconds, c.nanoseconds), c.ticks)
        << c.seconds << "s " << c.nanoseconds << "ns";
  }
}

TEST(ClockTest, SystemClockIsAfter1970AndMovesForward) {
  uint64_t first = precise_system_ticks();
  // 2020-01-01 00:00:00 UTC: any machine running this is later.
  EXPECT_GT(first, kUnixEpochTicks + 1577836800ull * kTicksPerSecond);
  EXPECT_GE(precise_system_ticks() + kTicksPerSecond, first);  // allows small clock steps
}

}  // namespace
}  // namespace quillory::os
