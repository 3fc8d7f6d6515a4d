#include "platform/os/process.h"

#include <unistd.h>

namespace quillory::os {

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

}  // namespace quillory::os
