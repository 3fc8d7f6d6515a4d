// What a test needs to meet a permission failure where the tests run as root (as CI runs
// them): root reads and writes every file, whatever its mode says.
//
// Thread safety: drop_permission_override acts on the calling thread alone (Linux keeps
// capabilities per thread), so a test drops it on a thread of its own and joins it.
// become_ordinary_user acts on the whole process: call it in a death test's child only.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillory {

// Drops the calling thread's power to override file permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that an unreadable file or folder is unreadable to it. False when
// that is not possible.
inline bool drop_permission_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

// In a death test's child run as root: becomes the user and group nobody (65534), or ends the
// child with exit code 99 when it cannot. Any other user stays who it is.
inline void become_ordinary_user() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
}

}  // namespace quillory
