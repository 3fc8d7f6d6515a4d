// An advisory lock on a folder (flock on the folder itself, so the folder gains no file): one
// process at a time holds it, and the system lets it go when the holder ends, however it ends.
//
//   OsResult<FolderLock> lock = FolderLock::try_take(folder);
//   if (!lock && lock.error().errnum == EWOULDBLOCK) ...  // another process holds it
//
// The descriptor is not inherited by programs the holder starts, so a child that outlives it
// keeps nothing locked.
//
// Thread safety: a FolderLock is a plain owner of one descriptor; try_take may be called from
// any thread. Two FolderLocks of one process on one folder exclude each other too.
#pragma once

#include <filesystem>

#include "platform/os/os_error.h"

namespace quillory::os {

class FolderLock {
 public:
  // Takes the lock without waiting: EWOULDBLOCK when another holder has it, or why the folder
  // could not be opened or locked.
  static OsResult<FolderLock> try_take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quillory::os
