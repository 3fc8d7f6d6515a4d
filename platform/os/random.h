// Random bytes from the kernel's source, fit for secrets (tokens, keys).
//
// Thread safety: may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os/os_error.h"

namespace quillory::os {

// `count` random bytes. Waits, at the start of a boot, until the kernel's source is seeded;
// interrupted waits are retried.
OsResult<std::string> random_bytes(size_t count);

}  // namespace quillory::os
