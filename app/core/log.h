// The two outlets for what happens: the log file quillory.log in the user's folder (one
// UTC-stamped line per message, every line also copied to standard error) and the queue of
// pending errors that the page fetches and shows.
//
// Thread safety: every function may be called from any thread once AppState exists. Logging
// never blocks on a lock: the log file's lock is only tried, and a line that finds it busy
// reaches standard error only. push_pending_error logs first and then holds the queue's lock
// just to append, so a caller may hold the config lock (config, then log, then queue).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"

namespace quillory {

inline constexpr char kLogFileName[] = "quillory.log";

// The log line "[<stamp>] <message>\n", the stamp that of format_utc_timestamp
// (app/base/utc_timestamp.h); the message is written unchanged.
std::string format_log_line(uint64_t ticks, std::string_view message);

// Writes one line for the message to the log file, unless another thread is writing it at this
// moment, and in every case to standard error without trailing white space. Never fails.
// Messages carry names (files, dictionaries, headwords) that may hold line feeds or bytes that
// are not UTF-8: the line carries the message's printable_text (app/base/printable_text.h),
// so every message stays one UTF-8 line.
void append_log(AppState& state, std::string_view message);

// Logs "ERROR <title>: <message>", then queues [title, message, "warning"].
void push_pending_error(AppState& state, std::string_view title, std::string_view message);

// Whether an error with this title and message is waiting in the queue at this moment.
bool pending_error_waiting(AppState& state, std::string_view title, std::string_view message);

// Moves the whole queue out, in queue order, leaving it empty.
std::vector<PendingError> take_pending_errors(AppState& state);

}  // namespace quillory
