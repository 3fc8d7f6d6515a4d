// Calendar time stamps of the file-time clock (platform/os/clock.h), as the log's lines and the
// names of the configuration's dated copies carry them.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quillory {

// "YYYY-MM-DD hh:mm:ss" (UTC, proleptic Gregorian, year at least four digits) of a tick count
// of the file-time clock; times before 1970 give 1970-01-01 00:00:00.
std::string format_utc_timestamp(uint64_t ticks);

}  // namespace quillory
