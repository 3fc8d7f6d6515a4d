#include "app/core/log.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "mdx/utils/utf8.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"

namespace quillory {
namespace {

// A standard error whose reader has gone (a closed pipe or socket) must cost the copy, not the
// process: SIGPIPE is held back on this thread during the write, and one that the write raised
// is taken back before the mask is restored.
void write_to_stderr(std::string_view bytes) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask) == 0;
  const bool was_pending = masked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // no console, or a closed one: the copy goes nowhere
      broken = n < 0 && errno == EPIPE;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!masked) return;
  if (broken && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

std::string format_log_timestamp(uint64_t ticks) {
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

std::string format_log_line(uint64_t ticks, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 24);
  line += '[';
  line += format_log_timestamp(ticks);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void append_log(AppState& state, std::string_view message) {
  std::string line = format_log_line(os::precise_system_ticks(), message);
  if (auto path = state.log_path.try_lock()) {
    // A failure only costs the file its line.
    (void)os::append_file(**path, line);
  }
  std::string copy(mdx::trim_trailing_unicode_whitespace(line));
  copy += '\n';
  write_to_stderr(copy);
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
