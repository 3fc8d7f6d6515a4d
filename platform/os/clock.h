// The precise system clock, in the unit of the Windows file-time clock: 100-nanosecond ticks
// since 1601-01-01 00:00:00 UTC. The log's time stamps and the double-Ctrl timing count in
// these ticks.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace quillory::os {

inline constexpr uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
inline constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
// The tick count of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

// Ticks of a POSIX time (seconds and nanoseconds since 1970). Times before 1601 give 0 and
// times past the range of the counter give its largest value.
uint64_t ticks_from_unix_time(int64_t seconds, int64_t nanoseconds);

// The current UTC time from CLOCK_REALTIME, in ticks.
uint64_t precise_system_ticks();

}  // namespace quillory::os
