#include "platform/os/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quillory::os {

struct FolderListing::Stream {
  DIR* dir;
};

void FolderListing::StreamCloser::operator()(Stream* stream) const {
  ::closedir(stream->dir);
  delete stream;
}

OsResult<FolderListing> FolderListing::open(const std::filesystem::path& folder) {
  // A NUL would cut the path short at the system call.
  if (folder.native().find('\0') != std::string::npos) return Err(OsError{EINVAL});
  DIR* dir;
  do {
    dir = ::opendir(folder.c_str());
  } while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) return Err(OsError{errno});
  return FolderListing(std::unique_ptr<Stream, StreamCloser>(new Stream{dir}));
}

OsResult<FolderListing> FolderListing::open_descriptor(int folder_fd) {
  const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Err(OsError{errno});
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int failure = errno;
    ::close(fd);
    return Err(OsError{failure});
  }
  // The copy shares the position of the descriptor it copies: start from the first entry.
  ::rewinddir(dir);
  return FolderListing(std::unique_ptr<Stream, StreamCloser>(new Stream{dir}));
}

OsResult<FolderId> FolderListing::id() const {
  struct stat info;
  if (!stream_) return Err(OsError{EBADF});
  if (::fstat(::dirfd(stream_->dir), &info) != 0) return Err(OsError{errno});
  return FolderId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

FolderListing::FolderListing(FolderListing&& other) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&& other) noexcept = default;
FolderListing::~FolderListing() = default;

std::optional<std::string_view> FolderListing::next() {
  if (!stream_) return std::nullopt;
  while (const dirent* entry = ::readdir(stream_->dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return name;
  }
  return std::nullopt;
}

}  // namespace quillory::os
