#include "platform/os/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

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

}  // namespace

std::string error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

bool path_exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat info;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

int read_file(const std::filesystem::path& path, std::string* out) {
  out->clear();
  int fd = open_retrying(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return errno;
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
  if (status == 0) *out = std::move(data);
  return status;
}

int write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_TRUNC);
}

int append_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_APPEND);
}

int replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = resolved;
  }
  if (!target.has_filename()) return EISDIR;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  struct stat old_info {};
  bool has_old = ::stat(target.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);
  // Renaming over a file succeeds where writing it would not: a file the user made read-only
  // is refused as a plain write would refuse it.
  if (has_old) {
    int probe = open_retrying(target.c_str(), O_WRONLY | O_NOCTTY, 0);
    if (probe < 0) return errno;
    ::close(probe);
  }

  // A name of our own per call: concurrent saves never write into each other's file.
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(process_id()) +
                     "-" + std::to_string(counter.fetch_add(1)));
    fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int status = write_all(fd, bytes);
  if (status == 0 && has_old) {
    if (::fchmod(fd, old_info.st_mode & 07777) != 0) status = errno;
    // Keeping the owner needs privileges; without them the file stays ours, which is fine.
    if (status == 0 && ::fchown(fd, old_info.st_uid, old_info.st_gid) != 0) {
    }
  }
  if (status == 0 && ::fsync(fd) != 0) status = errno;
  status = close_keeping(fd, status);
  if (status == 0 && ::rename(temp.c_str(), target.c_str()) != 0) status = errno;
  if (status != 0) {
    ::unlink(temp.c_str());
    return status;
  }
  sync_folder(folder);
  return 0;
}

}  // namespace quillory::os
