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

OsResult<FolderListing> FolderListing::take(int fd) {
  struct stat info;
  DIR* dir = ::fstat(fd, &info) == 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    const int failure = errno;
    ::close(fd);
    return Err(OsError{failure});
  }
  // A duplicated descriptor shares the position of the one it copies: start from the first entry.
  ::rewinddir(dir);
  return FolderListing(std::unique_ptr<Stream, StreamCloser>(new Stream{dir}),
                       FolderId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
}

OsResult<FolderListing> FolderListing::open(const std::filesystem::path& folder) {
  // A NUL would cut the path short at the system call.
  if (folder.native().find('\0') != std::string::npos) return Err(OsError{EINVAL});
  for (;;) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) return take(fd);
    if (errno != EINTR) return Err(OsError{errno});
  }
}

OsResult<FolderListing> FolderListing::open_descriptor(int folder_fd) {
  const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Err(OsError{errno});
  return take(fd);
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
