#include "platform/os/confined_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os/folder_listing.h"

namespace quillory::os {
namespace {

// Closes its descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens for reading without blocking on a FIFO or taking a terminal. With a directory
// descriptor, a relative path is taken from that directory.
Descriptor open_for_reading(const char* path, int dir_fd = AT_FDCWD) {
  for (;;) {
    const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 || errno != EINTR) return Descriptor(fd);
  }
}

// The whole content of the open file when it is a regular one; none for anything else or on
// any failure.
std::optional<std::string> read_whole(const Descriptor& file) {
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// The real path of what an open descriptor refers to, as the kernel resolved it when it was
// opened; none when it cannot be told.
std::optional<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      // Only absolute paths are real ones ("pipe:[..]" and the like are not).
      if (target.empty() || target[0] != '/') return std::nullopt;
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// True when `path` (resolved) lies strictly inside the folder `root` (resolved).
bool lies_inside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// `name` (relative, links followed) opened from `dir`, kept only when what was opened lies
// inside the folder `root` with nothing hidden below it, or is the folder itself when
// `may_be_root`.
Descriptor open_inside(const std::string& root, int dir, const char* name, bool may_be_root) {
  Descriptor opened = open_for_reading(name, dir);
  if (!opened) return opened;
  const std::optional<std::string> real = descriptor_path(opened.get());
  if (!real) return Descriptor();
  if (may_be_root && *real == root) return opened;
  if (!lies_inside(*real, root)) return Descriptor();
  const size_t below = root == "/" ? 1 : root.size() + 1;
  if (ConfinedFolder::is_hidden_path(std::string_view(*real).substr(below))) return Descriptor();
  return opened;
}

// The name of the first entry of the open directory, in listing order, whose folded name
// equals `wanted`; none when no entry matches or it cannot be listed.
std::optional<std::string> find_entry(const Descriptor& dir, const std::string& wanted,
                                      const ConfinedFolder::NameFold& fold) {
  OsResult<FolderListing> listing = FolderListing::open_descriptor(dir.get());
  if (!listing) return std::nullopt;
  while (const std::optional<std::string_view> name = listing->next()) {
    if (is_hidden(*name)) continue;  // every hidden entry
    if (fold(*name) == wanted) return std::string(*name);
  }
  return std::nullopt;
}

}  // namespace

bool ConfinedFolder::is_hidden_path(std::string_view relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view component = relative.substr(start, end - start);
    if (component != "." && is_hidden(component)) return true;
    start = end + 1;
  }
  return false;
}

std::optional<ConfinedFolder> ConfinedFolder::open(const std::filesystem::path& folder) {
  Descriptor dir = open_for_reading(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> real = descriptor_path(dir.get());
  if (!real) return std::nullopt;
  return ConfinedFolder(dir.release(), std::move(*real));
}

ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)), real_path_(std::move(other.real_path_)) {}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept {
  std::swap(dir_fd_, other.dir_fd_);
  std::swap(real_path_, other.real_path_);
  return *this;
}

ConfinedFolder::~ConfinedFolder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::optional<std::string> ConfinedFolder::read(std::string_view relative) const {
  // A NUL would cut the path short at the system call.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (is_hidden_path(relative)) return std::nullopt;
  const std::string name(relative);
  return read_whole(open_inside(real_path_, dir_fd_, name.c_str(), /*may_be_root=*/false));
}

std::optional<std::string> ConfinedFolder::read_matching(std::string_view relative,
                                                         const NameFold& fold) const {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  Descriptor current = open_inside(real_path_, dir_fd_, ".", /*may_be_root=*/true);
  bool at_root = true;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (is_hidden(component)) return std::nullopt;
    const std::optional<std::string> name = find_entry(current, fold(component), fold);
    if (!name) return std::nullopt;
    current = open_inside(real_path_, current.get(), name->c_str(), /*may_be_root=*/true);
    if (!current) return std::nullopt;
    at_root = false;
  }
  if (at_root) return std::nullopt;  // the folder itself is no file
  return read_whole(current);
}

}  // namespace quillory::os
