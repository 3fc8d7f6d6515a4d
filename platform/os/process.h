// The running process.
//
// Thread safety: may be called from any thread.
#pragma once

#include <cstdint>

namespace quillory::os {

// The id of this process.
uint32_t process_id();

}  // namespace quillory::os
