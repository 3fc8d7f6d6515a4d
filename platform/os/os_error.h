// OsError: what a system call that failed reported, its errno value, with the system's text for
// it. Every function of this floor that can fail answers with OsResult<T>.
//
// Thread safety: plain values; error_text may be called from any thread.
#pragma once

#include <string>

#include "platform/os/result.h"

namespace quillory::os {

// The system's text for an errno value, e.g. "No such file or directory".
std::string error_text(int errnum);

struct OsError {
  int errnum = 0;

  // The system's text for errnum.
  std::string text() const { return error_text(errnum); }

  bool operator==(const OsError&) const = default;
};

template <typename T>
using OsResult = Result<T, OsError>;

}  // namespace quillory::os
