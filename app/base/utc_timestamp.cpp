#include "app/base/utc_timestamp.h"

#include <cstdio>

#include "platform/os/clock.h"

namespace quillory {

std::string format_utc_timestamp(uint64_t ticks) {
  uint64_t seconds = ticks < os::kUnixEpochTicks ? 0 : (ticks - os::kUnixEpochTicks) / os::kTicksPerSecond;
  uint64_t days = seconds / 86400;
  uint64_t second_of_day = seconds % 86400;

  // Civil date from days since 1970-01-01, in 400-year eras counted from 0000-03-01.
  uint64_t z = days + 719468;
  uint64_t era = z / 146097;
  uint64_t doe = z - era * 146097;                                       // [0, 146096]
  uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  uint64_t mp = (5 * doy + 2) / 153;                                     // March = 0
  uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04llu-%02llu-%02llu %02llu:%02llu:%02llu",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(second_of_day / 3600),
                static_cast<unsigned long long>(second_of_day / 60 % 60),
                static_cast<unsigned long long>(second_of_day % 60));
  return buffer;
}

}  // namespace quillory
