// Small helpers shared by the benchmark programs: stopping on a failed set-up step, timing a
// call (wall or this thread's CPU time), taking the median of repeated timings, formatting
// figures, finding the program itself (for probes in a fresh child) and reading the
// process's memory use.
#pragma once

#include <errno.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(2);
}

template <typename T>
T must(mdx::Result<T> r, const std::string& what) {
  if (!r.has_value()) die(what + ": " + r.error().describe());
  return std::move(r).value();
}

inline double seconds_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Thread CPU time: what the calling thread spent, whatever else the machine runs.
inline double cpu_seconds_of(const std::function<void()>& f) {
  auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  f();
  return now() - t0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline constexpr double kMiB = 1024.0 * 1024.0;

// One number through a printf format.
inline std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

inline std::string mib(long bytes) { return format("%.1f MB", static_cast<double>(bytes) / kMiB); }

// The running program's own path, to start it again as a probe.
inline std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) die("cannot find the program's own path");
  return std::string(buf, static_cast<size_t>(n));
}

struct MemoryUse {
  long rss = 0;   // bytes resident
  long heap = 0;  // bytes allocated and in use
};

inline MemoryUse memory_now() {
  MemoryUse m;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) == 2) m.rss = resident * ::sysconf(_SC_PAGESIZE);
    std::fclose(f);
  }
  const struct mallinfo2 mi = ::mallinfo2();
  m.heap = static_cast<long>(mi.uordblks + mi.hblkhd);
  return m;
}

}  // namespace bench
