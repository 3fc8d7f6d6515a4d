#include "app/core/log.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "app/base/utc_timestamp.h"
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
