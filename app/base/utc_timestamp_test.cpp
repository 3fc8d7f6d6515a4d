#include "app/base/utc_timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/os/clock.h"

namespace quillory {
namespace {

uint64_t ticks_at(uint64_t unix_seconds, uint64_t extra_ticks = 0) {
  return os::kUnixEpochTicks + unix_seconds * os::kTicksPerSecond + extra_ticks;
}

TEST(UtcTimestampTest, FormatsUtcCalendarTime) {
  struct Case {
    uint64_t ticks;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},  // before 1970
      {os::kUnixEpochTicks - 1, "1970-01-01 00:00:00"},
      {os::kUnixEpochTicks, "1970-01-01 00:00:00"},
      {ticks_at(1709622489, 9999999), "2024-03-05 07:08:09"},  // fraction dropped
      {ticks_at(951868799), "2000-02-29 23:59:59"},             // leap day of a 400-year
      {ticks_at(4107542400), "2100-03-01 00:00:00"},            // 2100 is no leap year
      {ticks_at(4107542400 - 1), "2100-02-28 23:59:59"},
      {ticks_at(253402300800), "10000-01-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_timestamp(c.ticks), c.stamp) << c.ticks;
}

}  // namespace
}  // namespace quillory
