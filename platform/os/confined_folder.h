// Reading files whose names come from untrusted input, without being led anywhere else:
// ConfinedFolder, a folder opened once from which a file is read only when what was opened
// (links followed, as the kernel resolved them at that open) lies inside it. Every step opens
// first and then checks the real path of what it opened, and only what was checked is listed or
// read, so a link swapped in between a check and an open can never make it read anything outside.
//
// Thread safety: a ConfinedFolder keeps its folder open and is not changed by reading: its const
// members may be called from several threads at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::os {

class ConfinedFolder {
 public:
  // The form in which a listed name and a wanted one are compared by read_matching.
  using NameFold = std::function<std::string(std::string_view name)>;

  // Opens the folder (links followed); none when it cannot be opened or its real path cannot
  // be told.
  static std::optional<ConfinedFolder> open(const std::filesystem::path& folder);

  ConfinedFolder(ConfinedFolder&& other) noexcept;
  ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;
  ~ConfinedFolder();

  // The folder's real path as it was resolved when it was opened.
  const std::string& real_path() const { return real_path_; }

  // The regular file at the relative path ('/' separates components, links are followed),
  // read whole, when what was opened lies strictly inside the folder. None otherwise, and for
  // an empty path or one holding a NUL.
  std::optional<std::string> read(std::string_view relative) const;

  // The file that the relative path names when each component is matched by a walk: from the
  // folder, for every component (empty ones and "." skipped) the first entry of the folder
  // reached so far, in listing order, whose folded name equals the folded component. Each
  // entry is opened and checked before it is listed or read. None when a component matches
  // nothing, when a step would leave the folder, when the path names the folder itself, or
  // when the end is not a regular file.
  std::optional<std::string> read_matching(std::string_view relative, const NameFold& fold) const;

 private:
  ConfinedFolder(int dir_fd, std::string real_path) : dir_fd_(dir_fd), real_path_(std::move(real_path)) {}

  int dir_fd_ = -1;
  std::string real_path_;
};

}  // namespace quillory::os
