#include "platform/os/paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillory::os {

std::optional<std::filesystem::path> executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink truncates silently; a full buffer may be a cut-off path, so grow and retry.
    if (static_cast<size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
    if (buffer.size() >= (size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> executable_dir() {
  std::optional<std::filesystem::path> exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::filesystem::path parent = exe->parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::filesystem::path temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return std::filesystem::path(tmpdir);
  return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return std::nullopt;
  return cwd;
}

}  // namespace quillory::os
