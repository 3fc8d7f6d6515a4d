#include "app/server/mdx_scheme_server.h"
#include "app/server/mdx_scheme_server_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "app/base/text_result.h"
#include "app/core/content_type.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"
#include "mdx/readers/mdx_reader.h"
#include "mdx/utils/url_utils.h"
#include "mdx/utils/utf8.h"
#include "mdx/utils/utils.h"
#include "shell_config/page_asset_table.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStaticPrefix = "/static/";
constexpr std::string_view kEntryPrefix = "/entry/";
constexpr std::string_view kMddPrefix = "/mdd/";

constexpr char kUnknownPath[] = "未知的 mdx 协议路径";
constexpr char kUnknownStatic[] = "未知静态资源";
constexpr char kEntryNotFound[] = "未找到词条";
constexpr char kEntryLoadFailed[] = "词条加载失败";
constexpr char kEmptyResourcePath[] = "资源路径为空";
constexpr char kNoSuchResource[] = "MDD 中无此资源: ";
constexpr char kCustomCssName[] = "custom.css";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string replace_char(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string_view strip_leading_slashes(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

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

// The whole content of the open file when it is a regular one; none for anything else (a FIFO
// or device would block or never end) or on any failure.
std::optional<std::string> read_regular_file(const Descriptor& file) {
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

std::optional<std::string> read_regular_file(const fs::path& path) {
  return read_regular_file(open_for_reading(path.c_str()));
}

// --- /static/ -----------------------------------------------------------------------------

SchemeResponse static_route(AppState& state, std::string_view name) {
  if (name == kCustomCssName) {
    std::optional<std::string> css = read_regular_file(state.base_dir / kCustomCssName);
    return make_response(200, kCssContentType, css ? std::move(*css) : std::string(kCustomCssFallback));
  }
  std::optional<std::string> builtin = builtin_static_file(name);
  if (!builtin) return not_found_response(kUnknownStatic);
  return make_response(200, page_file_content_type(name), std::move(*builtin));
}

// --- /entry/ ------------------------------------------------------------------------------

bool dictionary_known(AppState& state, std::string_view id) {
  auto config = state.config.lock();
  return is_known_dictionary(*config, id);
}

TextResult<std::string> read_entry_html(mdx::MdxReader& reader, int64_t idx, const std::string& key) {
  mdx::KeyEntry entry;
  if (idx >= 0) {
    mdx::Result<mdx::KeyEntry> found = reader.db().entry_by_index(idx);
    if (!found.has_value()) return mdx::Err(found.error().describe());
    entry = std::move(*found);
  } else {
    mdx::Result<std::optional<mdx::KeyEntry>> found =
        reader.db().find(key, /*prefix=*/false, /*trim_retry=*/false, /*exact=*/true);
    if (!found.has_value()) return mdx::Err(found.error().describe());
    if (!found->has_value()) return mdx::Err(std::string(kEntryNotFound));
    entry = std::move(**found);
  }
  mdx::Result<std::string> html = reader.entry_html(entry);
  if (!html.has_value()) return mdx::Err(html.error().describe());
  return std::move(*html);
}

SchemeResponse entry_route(AppState& state, std::string_view raw_id,
                        const std::map<std::string, std::string>& query) {
  const std::string id = decode_url_text(raw_id);
  const auto k = query.find("k");
  const std::string key = k == query.end() ? std::string() : k->second;
  const auto idx_value = query.find("idx");
  const int64_t idx = idx_value == query.end() ? -1 : parse_entry_index(idx_value->second);
  const auto ifid_value = query.find("ifid");
  const std::string ifid = ifid_value == query.end() ? std::string("dict-iframe-0") : ifid_value->second;

  // An id the configuration does not know is answered like a missing entry, with nothing
  // opened (a dictionary's script could otherwise ask for any file as a "dictionary") and
  // nothing reported: the refusal is ours, and a script asking in a loop must not fill the
  // log or the error dialog.
  if (!dictionary_known(state, id)) return not_found_response(kEntryNotFound);

  std::string error;
  TextResult<TextResult<std::string>> html = with_cached_reader(
      id, [&](mdx::MdxReader& reader) { return read_entry_html(reader, idx, key); });
  if (!html.has_value()) {
    error = std::move(html).error();
  } else if (!html->has_value()) {
    error = std::move(*html).error();
  } else {
    return make_response(200, kHtmlContentType, render_entry_page(**html, id, ifid));
  }

  std::string message = id;
  message += " #";
  message += std::to_string(idx < 0 ? -1 : idx);
  message += "\xEF\xBC\x9A";  // U+FF1A FULLWIDTH COLON
  message += error;
  // The same failure again while the page has not yet fetched the first is not repeated: an
  // entry page's script can request a failing entry in a loop.
  if (!pending_error_waiting(state, kEntryLoadFailed, message)) {
    append_log(state, std::string(kEntryLoadFailed) + " " + message);
    push_pending_error(state, kEntryLoadFailed, message);
  }
  return not_found_response(error);
}

// --- /mdd/ --------------------------------------------------------------------------------

// A path (backslashes already read as '/') that could climb out of where it is looked up:
// a ".." component, a "//" start (a network path) or a drive letter.
bool is_refused_resource_path(std::string_view q) {
  if (starts_with(q, "//") || (q.size() >= 2 && q[1] == ':')) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = q.find('/', start);
    const std::string_view component =
        q.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// True when `path` (resolved) lies strictly inside the folder `root` (resolved).
bool lies_inside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && starts_with(path, root) && path[root.size()] == '/';
}

// The real path of what an open descriptor refers to, as the kernel resolved it when it was
// opened; none when it cannot be told.
std::optional<std::string> descriptor_path(const Descriptor& file) {
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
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

// The dictionary's folder, opened, and its real path: everything served from it is checked
// against this path after it has been opened, so a link swapped in between a check and an
// open can never make the server read anything else.
struct Folder {
  Descriptor dir;
  std::string root;
};

// `name` (relative, links followed) opened from `dir`, kept only when what was opened lies
// inside the folder, or is the folder itself when `may_be_root`.
Descriptor open_inside(const Folder& folder, const Descriptor& dir, const char* name, bool may_be_root) {
  Descriptor opened = open_for_reading(name, dir.get());
  if (!opened) return opened;
  const std::optional<std::string> real = descriptor_path(opened);
  if (!real || !(lies_inside(*real, folder.root) || (may_be_root && *real == folder.root))) {
    return Descriptor();
  }
  return opened;
}

// The name of the first entry of the open directory, in listing order, whose name lower-cased
// (invalid sequences replaced) equals `wanted`; none when no entry matches or it cannot be
// listed.
std::optional<std::string> find_entry_ignoring_case(const Descriptor& dir, const std::string& wanted) {
  const int listing_fd = ::dup(dir.get());
  if (listing_fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return std::nullopt;
  }
  ::rewinddir(listing);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string text;
    mdx::append_utf8_repaired(name, text);
    if (mdx::unicode_lowercase(text) == wanted) {
      found = std::string(name);
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// The folder fallback: rel under the dictionary's folder, first as it stands, then by a walk
// that matches every component without regard to letter case. Every step opens first and then
// checks the real path of what it opened, and only what was checked is listed or read.
std::optional<std::string> read_from_folder(const std::string& dict_id, std::string_view rel) {
  // A NUL would cut the path short at the system call.
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path folder_path = fs::path(dict_id).parent_path();
  if (folder_path.empty()) return std::nullopt;
  Folder folder;
  folder.dir = open_for_reading(folder_path.c_str());
  const std::optional<std::string> root = folder.dir ? descriptor_path(folder.dir) : std::nullopt;
  if (!root) return std::nullopt;
  folder.root = *root;

  const std::string whole(rel);
  if (!whole.empty()) {
    Descriptor file = open_inside(folder, folder.dir, whole.c_str(), /*may_be_root=*/false);
    if (std::optional<std::string> bytes = read_regular_file(file)) return bytes;
  }

  Descriptor cur = open_inside(folder, folder.dir, ".", /*may_be_root=*/true);
  bool at_root = true;
  size_t start = 0;
  while (start <= rel.size()) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view component = rel.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    const std::optional<std::string> name = find_entry_ignoring_case(cur, mdx::unicode_lowercase(component));
    if (!name) return std::nullopt;
    cur = open_inside(folder, cur, name->c_str(), /*may_be_root=*/true);
    if (!cur) return std::nullopt;
    at_root = false;
  }
  if (at_root) return std::nullopt;  // the folder itself is no file
  return read_regular_file(cur);
}

SchemeResponse resource_route(AppState& state, std::string_view rest) {
  const size_t slash = rest.find('/');
  const std::string id = decode_url_text(rest.substr(0, slash));
  const std::string res =
      slash == std::string_view::npos ? std::string() : decode_url_text(rest.substr(slash + 1));
  if (res.empty()) return not_found_response(kEmptyResourcePath);
  const std::string missing = kNoSuchResource + res;

  const std::string p = decode_url_text(res);
  if (is_refused_resource_path(replace_char(p, '\\', '/'))) return not_found_response(missing);
  // Unknown ids read nothing at all, not even from the folder.
  if (!dictionary_known(state, id)) return not_found_response(missing);
  const std::string content_type = resource_content_type(p);

  const std::vector<std::string> candidates = resource_candidate_paths(p);
  TextResult<std::optional<std::string>> from_mdd =
      with_cached_reader(id, [&](mdx::MdxReader& reader) -> std::optional<std::string> {
        mdx::MddReader* mdd = reader.mdd();
        if (mdd == nullptr) return std::nullopt;
        for (const std::string& candidate : candidates) {
          mdx::Result<std::optional<std::string>> bytes = mdd->get_resource(candidate);
          if (bytes.has_value() && bytes->has_value()) return std::move(**bytes);
        }
        return std::nullopt;
      });
  if (from_mdd.has_value() && from_mdd->has_value()) {
    return make_response(200, content_type, std::move(**from_mdd));
  }

  const std::string base_a = replace_char(strip_leading_slashes(p), '\\', '/');
  if (std::optional<std::string> bytes = read_from_folder(id, strip_leading_slashes(base_a))) {
    return make_response(200, content_type, std::move(*bytes));
  }
  return not_found_response(missing);
}

}  // namespace

RequestTarget split_request_uri(std::string_view uri) {
  // A fragment is never part of a request.
  uri = uri.substr(0, uri.find('#'));
  RequestTarget target;
  const size_t question = uri.find('?');
  if (question != std::string_view::npos) target.query = std::string(uri.substr(question + 1));
  std::string_view rest = uri.substr(0, question);

  // scheme ":" [ "//" authority ] path
  const size_t colon = rest.find(':');
  const size_t first_slash = rest.find('/');
  if (colon != std::string_view::npos && (first_slash == std::string_view::npos || colon < first_slash)) {
    rest.remove_prefix(colon + 1);
  }
  if (starts_with(rest, "//")) {
    const size_t path_start = rest.find('/', 2);
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  target.path = rest.empty() ? std::string("/") : std::string(rest);
  return target;
}

std::string decode_url_text(std::string_view encoded) {
  std::string text;
  mdx::append_utf8_repaired(mdx::percent_decode(encoded), text);
  return text;
}

std::map<std::string, std::string> parse_query_map(std::string_view query) {
  std::map<std::string, std::string> map;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    std::string key = decode_url_text(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode_url_text(piece.substr(eq + 1));
    map.insert_or_assign(std::move(key), std::move(value));
    if (end == query.size()) break;
    start = end + 1;
  }
  return map;
}

int64_t parse_entry_index(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return -1;
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
}

std::optional<std::string> builtin_static_file(std::string_view name) {
  // The page files the mdx scheme also serves; index.html and the bridge script are only on
  // the shell's page scheme.
  static constexpr std::string_view kNames[] = {"app.js", "entry.js", "entry.css", "style.css"};
  for (std::string_view known : kNames) {
    if (known == name) return embedded_page_assets().read("/" + std::string(name));
  }
  return std::nullopt;
}

bool is_known_dictionary(const AppConfig& config, std::string_view id) {
  for (const DictMeta& meta : config.all_dicts) {
    if (meta.id == id) return true;
  }
  for (const auto& [name, ids] : config.groups) {
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
  }
  return false;
}

std::vector<std::string> resource_candidate_paths(std::string_view p) {
  const std::string base_a = replace_char(strip_leading_slashes(p), '\\', '/');
  const std::string q = replace_char(p, '\\', '/');
  const std::string base_b = mdx::unicode_lowercase(strip_leading_slashes(q));
  std::vector<std::string> candidates;
  auto add = [&candidates](std::string candidate) {
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  };
  for (const std::string* s : {&base_a, &base_b}) {
    const std::string t = replace_char(*s, '/', '\\');
    add(*s);
    add("/" + *s);
    add(t);
    add("\\" + t);
    add("/" + t);
  }
  return candidates;
}

SchemeResponse make_response(int status, std::string_view content_type, std::string body) {
  SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.body = std::move(body);
  return response;
}

SchemeResponse not_found_response(std::string_view message) {
  return make_response(404, kPlainTextContentType, std::string(message));
}

SchemeResponse handle_mdx_request(AppState& state, std::string_view uri) {
  const RequestTarget target = split_request_uri(uri);
  // Built for every request, as the entry route reads it.
  const std::map<std::string, std::string> query =
      target.query ? parse_query_map(*target.query) : std::map<std::string, std::string>();
  const std::string_view path = target.path;
  if (starts_with(path, kStaticPrefix)) return static_route(state, path.substr(kStaticPrefix.size()));
  if (starts_with(path, kEntryPrefix)) return entry_route(state, path.substr(kEntryPrefix.size()), query);
  if (starts_with(path, kMddPrefix)) return resource_route(state, path.substr(kMddPrefix.size()));
  return not_found_response(kUnknownPath);
}

void serve_mdx_request(const std::shared_ptr<AppState>& state, std::string_view uri,
                       const SchemeResponder& respond) {
  respond(handle_mdx_request(*state, uri));
}

}  // namespace quillory
