#include "platform/os/clock.h"

#include <time.h>

#include <limits>

namespace quillory::os {

uint64_t ticks_from_unix_time(int64_t seconds, int64_t nanoseconds) {
  // 128-bit arithmetic: any int64_t pair fits, so clamping is a plain comparison.
  __int128 ticks = (static_cast<__int128>(seconds) + kSecondsFrom1601To1970) * kTicksPerSecond +
                   nanoseconds / 100;
  if (ticks < 0) return 0;
  if (ticks > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ticks);
}

uint64_t precise_system_ticks() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return ticks_from_unix_time(now.tv_sec, now.tv_nsec);
}

}  // namespace quillory::os
