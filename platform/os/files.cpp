#include "platform/os/files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "platform/os/process.h"

namespace quillory::os {
namespace {

// Writes every byte, continuing short writes and retrying interrupted ones.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes fd and reports the first of `status` and the close's own failure.
int close_keeping(int fd, int status) {
  if (::close(fd) != 0 && status == 0 && errno != EINTR) return errno;
  return status;
}

int write_with_flags(const std::filesystem::path& path, std::string_view bytes, int flags) {
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | flags, 0666);
  if (fd < 0) return errno;
  return close_keeping(fd, write_all(fd, bytes));
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

// Only regular files are read or replaced: EISDIR for a folder, EINVAL for anything else.
int regular_or_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

constexpr std::string_view kTempMark = ".tmp-";

// The bytes in a fresh temporary file beside target (".<name>.tmp-<pid>-<n>"), flushed to disk and
// given `mode_from`'s mode (and owner where permitted) when there is one; *temp names it.
int write_temporary_beside(const std::filesystem::path& target, std::string_view bytes,
                           const struct stat* mode_from, std::filesystem::path* temp) {
  // A name of our own per call: concurrent saves never write into each other's file.
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path folder = folder_of(target);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    *temp = folder / ("." + target.filename().string() + std::string(kTempMark) +
                      std::to_string(process_id()) + "-" + std::to_string(counter.fetch_add(1)));
    fd = open_retrying(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int status = write_all(fd, bytes);
  if (status == 0 && mode_from != nullptr) {
    if (::fchmod(fd, mode_from->st_mode & 07777) != 0) status = errno;
    // Keeping the owner needs privileges; without them the file stays ours, which is fine.
    if (status == 0 && ::fchown(fd, mode_from->st_uid, mode_from->st_gid) != 0) {
    }
  }
  if (status == 0 && ::fsync(fd) != 0) status = errno;
  status = close_keeping(fd, status);
  if (status != 0) ::unlink(temp->c_str());
  return status;
}

// The process id of a temporary file's name ("...tmp-<pid>-<n>"), or nullopt for other names.
std::optional<pid_t> temporary_file_owner(std::string_view name) {
  size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(mark + kTempMark.size());
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash) return std::nullopt;
  return pid;
}

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  if (static_cast<uint32_t>(pid) == process_id()) return false;  // an earlier process had our id
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// 0 as success, anything else as the errno of a failure.
OsResult<void> done_or_error(int status) {
  if (status == 0) return {};
  return Err(OsError{status});
}

FileKind kind_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kUnknown;
}

FileStatus status_of(const struct stat& info) {
  FileStatus status;
  status.kind = kind_of_mode(info.st_mode);
  status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  status.modified_milliseconds = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                 static_cast<uint64_t>(info.st_mtim.tv_nsec) / 1000000;
  status.changed_nanoseconds = static_cast<uint64_t>(info.st_ctim.tv_sec) * 1000000000 +
                               static_cast<uint64_t>(info.st_ctim.tv_nsec);
  status.modified_nanoseconds = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                static_cast<uint64_t>(info.st_mtim.tv_nsec);
  status.device = static_cast<uint64_t>(info.st_dev);
  status.inode = static_cast<uint64_t>(info.st_ino);
  return status;
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
  }
  return kind_of_mode(info.st_mode);
}

OsResult<FileStatus> file_status(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return Err(OsError{errno});
  return status_of(info);
}

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. It changes nothing for
  // regular files.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return Err(OsError{errno});
  struct stat info;
  if (::fstat(fd, &info) != 0) return Err(OsError{close_keeping(fd, errno)});
  return InputFile(fd, status_of(info));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      unseekable_(other.unseekable_),
      fd_offset_(other.fd_offset_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    unseekable_ = other.unseekable_;
    fd_offset_ = other.fd_offset_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OsResult<size_t> InputFile::read_at(uint64_t offset, char* dst, size_t n) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Err(OsError{EINVAL});
  if (!unseekable_) {
    for (;;) {
      const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno != ESPIPE) return Err(OsError{errno});
      unseekable_ = true;
      break;
    }
  }
  if (fd_offset_ != offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Err(OsError{errno});
    fd_offset_ = offset;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) {
      fd_offset_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) return Err(OsError{errno});
  }
}

bool path_exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat info;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

OsResult<std::string> read_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return Err(OsError{errno});
  struct stat info;
  if (::fstat(fd, &info) != 0) return Err(OsError{close_keeping(fd, errno)});
  if (int refused = regular_or_error(info.st_mode); refused != 0) return Err(OsError{close_keeping(fd, refused)});
  std::string data;
  char chunk[65536];
  int status = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = errno;
      break;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  status = close_keeping(fd, status);
  if (status != 0) return Err(OsError{status});
  return data;
}

OsResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return done_or_error(write_with_flags(path, bytes, O_TRUNC));
}

OsResult<void> append_file(const std::filesystem::path& path, std::string_view bytes) {
  return done_or_error(write_with_flags(path, bytes, O_APPEND));
}

namespace {

int replace_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = resolved;
  }
  if (!target.has_filename()) return EISDIR;

  struct stat old_info {};
  bool has_old = ::stat(target.c_str(), &old_info) == 0;
  // A FIFO or a device in the file's place (or at the end of its link) is never renamed over.
  if (has_old) {
    if (int refused = regular_or_error(old_info.st_mode); refused != 0) return refused;
  }
  // Renaming over a file succeeds where writing it would not: a file the user made read-only
  // is refused as a plain write would refuse it.
  if (has_old) {
    int probe = open_retrying(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK, 0);
    if (probe < 0) return errno;
    ::close(probe);
  }

  std::filesystem::path temp;
  if (int status = write_temporary_beside(target, bytes, has_old ? &old_info : nullptr, &temp); status != 0)
    return status;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int status = errno;
    ::unlink(temp.c_str());
    return status;
  }
  sync_folder(folder_of(target));
  return 0;
}

int rename_keeping(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link takes the name only when it is free. (Folders
  // and such cannot be linked; this fallback serves the files the writers make.)
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int write_new_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (!path.has_filename()) return EISDIR;
  if (::access(path.c_str(), F_OK) == 0) return EEXIST;  // spares writing a file that cannot land
  std::filesystem::path temp;
  if (int status = write_temporary_beside(path, bytes, nullptr, &temp); status != 0) return status;
  if (int status = rename_keeping(temp, path); status != 0) {
    ::unlink(temp.c_str());
    return status;
  }
  sync_folder(folder_of(path));
  return 0;
}

}  // namespace

OsResult<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return done_or_error(replace_atomically(path, bytes));
}

OsResult<void> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return done_or_error(rename_keeping(from, to));
}

OsResult<void> write_new_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return done_or_error(write_new_atomically(path, bytes));
}

bool is_regular_file_itself(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

OsResult<void> remove_file(const std::filesystem::path& path) {
  return done_or_error(::unlink(path.c_str()) == 0 ? 0 : errno);
}

size_t remove_stale_temporary_files(const std::filesystem::path& folder, std::string_view name) {
  const std::string prefix = "." + std::string(name);
  size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::optional<pid_t> owner = temporary_file_owner(entry);
    if (!owner || process_running(*owner)) continue;
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace quillory::os
