// Reading files whose names come from untrusted input, without being led anywhere else:
// ConfinedFolder, a folder opened once from which a file is read only when what was opened
// (links followed, as the kernel resolved them at that open) lies inside it. Every step opens
// first and then checks the real path of what it opened, and only what was checked is listed or
// read, so a link swapped in between a check and an open can never make it read anything outside.
//
// Nothing hidden is reached either: no name beginning with '.' below the folder (".ssh",
// ".config", ".env"...), neither as the path writes it, nor as a walk matches it, nor as the
// real path of what was opened has it (a link to a hidden file of the folder is refused too).
// The folder itself may lie in a hidden folder.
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

  // Whether the relative path ('/' separates components) has a hidden component, one that
  // begins with '.' (".." included) other than "." itself: such a path is never read.
  static bool is_hidden_path(std::string_view relative);

  // The folder's real path as it was resolved when it was opened.
  const std::string& real_path() const { return real_path_; }

  // The regular file at the relative path ('/' separates components, links are followed),
  // read whole, when what was opened lies strictly inside the folder and nothing hidden is on
  // the way. None otherwise, for an empty path or one holding a NUL, and for a component that
  // begins with '.' (".." included) other than "." itself.
  std::optional<std::string> read(std::string_view relative) const;

  // The file that the relative path names when each component is matched by a walk: from the
  // folder, for every component (empty ones and "." skipped) the first entry of the folder
  // reached so far, in listing order, whose folded name equals the folded component; hidden
  // entries are never matched. Each entry is opened and checked before it is listed or read.
  // None when a component matches nothing or is hidden itself, when a step would leave the
  // folder or reach something hidden, when the path names the folder itself, or when the end is
  // not a regular file.
  std::optional<std::string> read_matching(std::string_view relative, const NameFold& fold) const;

 private:
  ConfinedFolder(int dir_fd, std::string real_path) : dir_fd_(dir_fd), real_path_(std::move(real_path)) {}

  int dir_fd_ = -1;
  std::string real_path_;
};

}  // namespace quillory::os
