// Small helpers shared by the benchmark programs: stopping on a failed set-up step, timing a
// call, taking the median of repeated timings and reading the process's memory use.
#pragma once

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mdx/error.h"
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

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
