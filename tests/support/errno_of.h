// errno_of: the errno value an OsResult carries, 0 when it succeeded, so that tests compare
// the system's answers as numbers (and a failed expectation prints the number).
#pragma once

#include "platform/os/os_error.h"

namespace quillory::os {

template <typename T>
int errno_of(const OsResult<T>& result) {
  return result.has_value() ? 0 : result.error().errnum;
}

}  // namespace quillory::os
