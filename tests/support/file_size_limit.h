// FileSizeLimit: while it lives, no file of the process may grow past a number of bytes
// (RLIMIT_FSIZE, with SIGXFSZ ignored), so a write fails part-way with EFBIG as on a full disk.
//
// Thread safety: for single-threaded tests; the limit and the signal disposition are
// process-wide.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace quillory {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    if (old_handler_ != SIG_ERR) signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool active() const { return active_; }

 private:
  struct rlimit saved_ {};
  sighandler_t old_handler_ = SIG_ERR;
  bool active_ = false;
};

}  // namespace quillory
