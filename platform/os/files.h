// Files: what is at a path and whole-file reads and writes, with errors as values: every
// function that acts answers with an OsResult carrying the errno value of the first failure,
// and none throws.
//
// Thread safety: every function may be called from any thread. Concurrent
// replace_file_atomically calls on one path each leave a complete file; the last rename wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/os_error.h"

namespace quillory::os {

// Whether something (a file, a folder, the target of a link) is at the path: the file system
// has its metadata. False for a path holding a NUL, which no system call could name.
bool path_exists(std::string_view path);

// What is at a path, links followed.
enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kSocket, kDevice, kUnknown };
FileKind file_kind(const std::filesystem::path& path);

// The whole file. Only a regular file is read: a folder gives EISDIR, anything else (a FIFO, a
// socket, a device) EINVAL, and opening never waits, so a FIFO with no writer cannot block the
// caller.
OsResult<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes bytes into it.
OsResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes to the file, creating it when missing. The file is opened and closed again.
OsResult<void> append_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file's content so that a reader, a crash or a full disk never sees anything
// but the old or the new content: the bytes go into a fresh temporary file in the same
// folder, which is flushed to disk, given the old file's mode (and owner where permitted) and
// renamed over the path. A symbolic link at the path keeps pointing at its target, which is the
// file replaced. An old file that cannot be opened for writing (read-only) is not replaced,
// with the error a plain write would meet. Only a regular file is replaced: a folder gives
// EISDIR, anything else (a FIFO, a device a link points at) EINVAL. On failure the temporary
// file is removed and the old file is untouched.
OsResult<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the file with these bytes, never replacing anything: the bytes go into a temporary file
// as for replace_file_atomically, which then takes the name only while nothing holds it
// (EEXIST otherwise). A reader or a crash sees no file or the whole file.
OsResult<void> write_new_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Renames from to to unless something is at to already (EEXIST).
OsResult<void> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files that the two atomic writers above left in folder for files whose
// name begins with `name` (the writers of a process that was killed mid-save), except those of
// processes still running. Returns how many were removed; failures are skipped.
size_t remove_stale_temporary_files(const std::filesystem::path& folder, std::string_view name);

}  // namespace quillory::os
