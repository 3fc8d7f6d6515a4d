#include "app/core/log.h"

#include <cstdio>

#include "app/base/printable_text.h"
#include "app/base/utc_timestamp.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"

namespace quillory {

std::string format_log_line(uint64_t ticks, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 24);
  line += '[';
  line += format_utc_timestamp(ticks);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void append_log(AppState& state, std::string_view message) {
  std::string line = format_log_line(os::precise_system_ticks(), printable_text(message));
  if (auto path = state.log_path.try_lock()) {
    // A failure only costs the file its line.
    (void)os::append_file(**path, line);
  }
  std::string copy(text::trim_trailing_unicode_whitespace(line));
  copy += '\n';
  // A standard error that is gone (no console, a closed pipe) only costs the copy.
  (void)os::write_standard_error(copy);
}

void push_pending_error(AppState& state, std::string_view title, std::string_view message) {
  std::string line = "ERROR ";
  line += title;
  line += ": ";
  line += message;
  append_log(state, line);
  state.pending_errors.lock()->push_back(
      PendingError{std::string(title), std::string(message), kWarningLevel});
}

bool pending_error_waiting(AppState& state, std::string_view title, std::string_view message) {
  auto queue = state.pending_errors.lock();
  for (const PendingError& error : *queue) {
    if (error.title == title && error.message == message) return true;
  }
  return false;
}

std::vector<PendingError> take_pending_errors(AppState& state) {
  std::vector<PendingError> taken;
  taken.swap(*state.pending_errors.lock());
  return taken;
}

}  // namespace quillory
