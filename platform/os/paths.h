// Where the program is: the executable's path and folder, the temporary folder and the current
// folder; and the two path helpers that read paths as texts: a path made absolute against the
// current folder, and a path's file stem.
//
// Thread safety: every function may be called from any thread. The current folder is a
// process-wide value; a thread that changes it races with readers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::os {

// The running executable's path (the target of /proc/self/exe); nullopt when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// The folder holding the executable; nullopt when its path is unknown or has no parent.
std::optional<std::filesystem::path> executable_dir();

// The folder for temporary files: $TMPDIR when it is set and absolute, else /tmp.
std::filesystem::path temp_dir();

// The current working folder; nullopt when it cannot be found (e.g. it was removed).
std::optional<std::filesystem::path> current_dir();

// The one spelling of a path however it was reached: links, "." and ".." resolved as far as the
// path exists, the rest joined lexically, no trailing '/' but the root's; when even that fails,
// the path made normal lexically.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// The absolute form of a path: an absolute path as it is; otherwise the current directory
// joined with it by one '/' (an empty path gives the current directory and a trailing '/');
// in both, malformed UTF-8 replaced by U+FFFD. When the current directory is unknown, the path
// unchanged. Never fails.
std::string absolute_path(std::string_view path);

// The file stem of a path: its last component (trailing '/' and "." components ignored)
// without its last extension; a name whose only '.' is its first character is its own stem.
// None for a path without a file name (a root, a trailing "..") or a stem that is not UTF-8.
std::optional<std::string> file_stem(std::string_view path);

}  // namespace quillory::os
