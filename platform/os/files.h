// Files: what is at a path, whole-file reads and writes, and a file read in pieces by offset
// (InputFile), with errors as values: every function that acts answers with an OsResult
// carrying the errno value of the first failure, and none throws.
//
// Thread safety: every function may be called from any thread. Concurrent
// replace_file_atomically calls on one path each leave a complete file; the last rename wins.
// An InputFile is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What the file system holds of a file (links followed). Two statuses of one path that differ
// in device or inode name two files; equal ones are the same file, unchanged as far as its
// size and times tell.
struct FileStatus {
  FileKind kind = FileKind::kUnknown;
  uint64_t size = 0;                   // in bytes; meaningful for a regular file
  uint64_t modified_milliseconds = 0;  // the last change of its content, since 1970
  // The last change of the file or of its status (its content, a name, its times), since 1970:
  // set by the system alone, so no file written later can come back to an earlier value.
  uint64_t changed_nanoseconds = 0;
  uint64_t modified_nanoseconds = 0;   // the same, to the file system's precision
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileStatus&) const = default;
};

// The status of what is at the path, links followed.
OsResult<FileStatus> file_status(const std::filesystem::path& path);

// A file opened for reading in pieces, by offset. Opening never waits (a FIFO with no writer
// opens at once) and takes no terminal; any kind of file opens, a folder too (its reads fail).
// Movable, not copyable; the file is closed when the InputFile goes.
class InputFile {
 public:
  // Opens the file at the path for reading, links followed, and takes its status.
  static OsResult<InputFile> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // False once moved from.
  bool is_open() const { return fd_ >= 0; }
  // What was opened, as it was when it was opened.
  const FileStatus& status() const { return status_; }

  // One read of up to n bytes at offset, without a seek of its own: fewer at the end of the
  // file (0 there). Something that cannot seek (a pipe) is read where it stands, as long as
  // each read goes on where the one before ended (ESPIPE otherwise). Interrupted reads are
  // retried.
  OsResult<size_t> read_at(uint64_t offset, char* dst, size_t n);

 private:
  InputFile(int fd, const FileStatus& status) : fd_(fd), status_(status) {}

  int fd_ = -1;
  FileStatus status_;
  bool unseekable_ = false;  // offset reads failed with ESPIPE: read at the descriptor's offset
  uint64_t fd_offset_ = 0;   // the descriptor's own offset, kept once unseekable
};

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

// Whether the path itself, a link not followed, is a regular file.
bool is_regular_file_itself(const std::filesystem::path& path);

// Removes the name: a file, or a link itself (never its target); a folder gives EISDIR.
OsResult<void> remove_file(const std::filesystem::path& path);

// Removes the temporary files that the two atomic writers above left in folder for files whose
// name begins with `name` (the writers of a process that was killed mid-save), except those of
// processes still running. Returns how many were removed; failures are skipped.
size_t remove_stale_temporary_files(const std::filesystem::path& folder, std::string_view name);

}  // namespace quillory::os
