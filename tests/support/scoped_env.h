// ScopedEnv: puts an environment variable back as it was when the test ends.
//
// Thread safety: for single-threaded tests; the environment is process-wide.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace quillory {

class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = getenv(name)) old_ = v;
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quillory
