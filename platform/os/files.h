// Whole-file reads and writes with errors as values: every function that acts returns 0 on
// success or the errno value of the first failure, and none throws.
//
// Thread safety: every function may be called from any thread. Concurrent
// replace_file_atomically calls on one path each leave a complete file; the last rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillory::os {

// The system's text for an errno value, e.g. "No such file or directory".
std::string error_text(int errnum);

// Whether something (a file, a folder, the target of a link) is at the path: the file system
// has its metadata. False for a path holding a NUL, which no system call could name.
bool path_exists(std::string_view path);

// Reads the whole file into *out (left empty on failure).
[[nodiscard]] int read_file(const std::filesystem::path& path, std::string* out);

// Creates or truncates the file and writes bytes into it.
[[nodiscard]] int write_file(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes to the file, creating it when missing. The file is opened and closed again.
[[nodiscard]] int append_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file's content so that a reader, a crash or a full disk never sees anything
// but the old or the new content: the bytes go into a fresh temporary file in the same
// folder, which is flushed to disk, given the old file's mode (and owner where permitted) and
// renamed over the path. A symbolic link at the path keeps pointing at its target, which is the
// file replaced. An old file that cannot be opened for writing (read-only) is not replaced,
// with the error a plain write would meet. On failure the temporary file is removed and the
// old file is untouched.
[[nodiscard]] int replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillory::os
