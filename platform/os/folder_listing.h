// FolderListing: the entries of one folder, one name at a time in the order the file system
// lists them, "." and ".." left out. The one way a folder is read: the import's walk down a
// picked folder, the library's look for a dictionary's resource files beside it and the
// confined folder's matching walk all list through it.
//
// Thread safety: a FolderListing is used by one thread at a time; distinct listings are
// independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/os/os_error.h"

namespace quillory::os {

// A folder by its device and inode number: what a link leads to, whatever its name.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FolderId&) const = default;
};

class FolderListing {
 public:
  // Lists the folder at the path (links followed).
  static OsResult<FolderListing> open(const std::filesystem::path& folder);
  // Lists, from its first entry, the folder open at a descriptor of this floor. The descriptor
  // stays the caller's, but the listing reads through a copy sharing its position: one listing
  // of a descriptor at a time.
  static OsResult<FolderListing> open_descriptor(int folder_fd);

  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // Which folder is listed (asked of the system on each call: a listing that only wants the
  // names never pays for it).
  OsResult<FolderId> id() const;

  // The next entry's name, valid until the next call; none at the end. A read error ends the
  // listing like its end: what was listed so far counts.
  std::optional<std::string_view> next();

 private:
  struct Stream;
  struct StreamCloser {
    void operator()(Stream* stream) const;
  };

  explicit FolderListing(std::unique_ptr<Stream, StreamCloser> stream) : stream_(std::move(stream)) {}

  std::unique_ptr<Stream, StreamCloser> stream_;
};

}  // namespace quillory::os
