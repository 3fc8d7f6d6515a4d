#include "platform/os/process.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace quillory::os {
namespace {

void* run_work(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

OsResult<void> write_standard_error(std::string_view bytes) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask) == 0;
  const bool was_pending = masked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (masked) {
    if (failure == EPIPE && !was_pending) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  if (failure != 0) return Err(OsError{failure});
  return {};
}

OsResult<void> run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  int failure = pthread_attr_init(&attributes);
  if (failure != 0) return Err(OsError{failure});
  pthread_t thread;
  failure = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (failure == 0) {
    failure = pthread_create(&thread, &attributes, run_work,
                             const_cast<void*>(static_cast<const void*>(&work)));
  }
  pthread_attr_destroy(&attributes);
  if (failure != 0) return Err(OsError{failure});
  failure = pthread_join(thread, nullptr);
  if (failure != 0) return Err(OsError{failure});
  return {};
}

uint64_t open_file_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

OsResult<void> name_this_thread(std::string_view name) {
  constexpr size_t kKeptBytes = 15;
  const std::string kept(name.substr(0, std::min(name.size(), kKeptBytes)));
  const int failure = pthread_setname_np(pthread_self(), kept.c_str());
  if (failure != 0) return Err(OsError{failure});
  return {};
}

void end_process_now(int code) { ::_exit(code); }

}  // namespace quillory::os
