#include "platform/os/paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/text/utf8.h"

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

std::filesystem::path canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec || canonical.empty()) canonical = path.lexically_normal();
  std::string text = canonical.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string absolute_path(std::string_view path) {
  // Ids are texts: an absolute path is kept, but malformed UTF-8 in it is repaired as in a
  // joined one, or the id could never be saved in the configuration.
  if (!path.empty() && path.front() == '/') {
    std::string out;
    out.reserve(path.size());
    text::append_utf8_repaired(path, out);
    return out;
  }
  const std::optional<std::filesystem::path> cwd = current_dir();
  if (!cwd) return std::string(path);
  // operator/ adds the separator only when the directory does not end in one, and an empty
  // path still gets it: "/home/u" / "" is "/home/u/".
  std::string joined = (*cwd / std::filesystem::path(std::string(path))).native();
  std::string out;
  out.reserve(joined.size());
  text::append_utf8_repaired(joined, out);
  return out;
}

std::optional<std::string> file_stem(std::string_view path) {
  // The last component, read as a path's components are: empty components and "." ones (but
  // a leading "." of a relative path) do not count, so "a/b/" and "a/b/." both end in "b".
  bool last_is_name = false;  // false also for a root alone, "." and ".."
  std::string_view last;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") {
      last_is_name = false;
    } else if (part == ".") {
      if (pos == 0) last_is_name = false;
    } else if (!part.empty()) {
      last_is_name = true;
      last = part;
    }
    pos = slash + 1;
  }
  if (!last_is_name) return std::nullopt;
  const size_t dot = last.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

}  // namespace quillory::os
