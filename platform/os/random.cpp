#include "platform/os/random.h"

#include <sys/random.h>

#include <cerrno>

namespace quillory::os {

OsResult<std::string> random_bytes(size_t count) {
  std::string bytes(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return Err(OsError{errno});
    }
  }
  return bytes;
}

}  // namespace quillory::os
