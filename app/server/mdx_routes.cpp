#include "app/server/mdx_routes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "app/base/text_result.h"
#include "app/core/content_type.h"
#include "app/core/log.h"
#include "app/core/mdx_origins.h"
#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"
#include "app/server/mdx_response_policy.h"
#include "mdx/readers/mdx_reader.h"
#include "mdx/utils/utils.h"
#include "platform/os/confined_folder.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"
#include "shell_config/page_asset_table.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr char kUnknownStatic[] = "未知静态资源";
constexpr char kEntryNotFound[] = "未找到词条";
constexpr char kEntryLoadFailed[] = "词条加载失败";
constexpr char kEmptyResourcePath[] = "资源路径为空";
constexpr char kNoSuchResource[] = "MDD 中无此资源: ";
constexpr char kCustomCssName[] = "custom.css";

std::string replace_char(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string_view strip_leading_slashes(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

// --- /static/ -----------------------------------------------------------------------------

SchemeResponse static_route(AppState& state, const MdxRequest& request) {
  // The page files and the user's style sheet are the protocol base's alone: no dictionary's
  // script reads them from its own origin.
  if (!mdx::ascii_iequals(request.host, kProtocolBaseHost)) return not_found_response(kUnknownStatic);
  const std::string_view name = request.rest;
  if (name == kCustomCssName) {
    std::string css = os::read_file(state.base_dir / kCustomCssName).value_or(kCustomCssFallback);
    return make_response(200, kCssContentType, std::move(css));
  }
  std::optional<std::string> builtin = builtin_static_file(name);
  if (!builtin) return not_found_response(kUnknownStatic);
  return make_response(200, page_file_content_type(name), std::move(*builtin));
}

// --- /entry/ ------------------------------------------------------------------------------

namespace {

bool dictionary_known(AppState& state, std::string_view id) {
  auto config = state.config.lock();
  return is_known_dictionary(*config, id);
}

// Whether a request for the dictionary id may be answered on the host it was made to: a known
// dictionary, asked on its own host (so that no page can ask its own origin for another
// dictionary's entries or resources).
bool served_here(AppState& state, std::string_view host, std::string_view id) {
  return mdx::ascii_iequals(host, dictionary_host(id)) && dictionary_known(state, id);
}

TextResult<std::string> read_entry_html(mdx::MdxReader& reader, int64_t idx, const std::string& key) {
  mdx::KeyEntry entry;
  bool by_index = idx >= 0;
  if (by_index) {
    mdx::Result<mdx::KeyEntry> found = reader.db().entry_by_index(idx);
    // An index of an older version of a dictionary replaced since may name another headword
    // or none: the entry is then sought by its key.
    if (!key.empty() && (!found.has_value() || found->key_text != key)) {
      by_index = false;
    } else if (!found.has_value()) {
      return Err(found.error().describe());
    } else {
      entry = std::move(*found);
    }
  }
  if (!by_index) {
    mdx::Result<std::optional<mdx::KeyEntry>> found =
        reader.db().find(key, /*prefix=*/false, /*trim_retry=*/false, /*exact=*/true);
    if (!found.has_value()) return Err(found.error().describe());
    if (!found->has_value()) return Err(std::string(kEntryNotFound));
    entry = std::move(**found);
  }
  mdx::Result<std::string> html = reader.entry_html(entry);
  if (!html.has_value()) return Err(html.error().describe());
  return std::move(*html);
}

}  // namespace

SchemeResponse entry_route(AppState& state, const MdxRequest& request) {
  const std::string& id = request.dict_id;
  const std::map<std::string, std::string> query =
      request.query ? parse_query_map(*request.query) : std::map<std::string, std::string>();
  const auto key_value = query.find("k");
  const std::string key = key_value == query.end() ? std::string() : key_value->second;
  const auto idx_value = query.find("idx");
  const int64_t idx = idx_value == query.end() ? -1 : parse_entry_index(idx_value->second);
  const auto ifid_value = query.find("ifid");
  const std::string ifid = ifid_value == query.end() ? std::string("dict-iframe-0") : ifid_value->second;

  // An id the configuration does not know, or one asked on another host, is answered like a
  // missing entry, with nothing opened (a dictionary's script could otherwise ask for any file
  // as a "dictionary") and nothing reported: the refusal is ours, and a script asking in a loop
  // must not fill the log or the error dialog.
  if (!served_here(state, request.host, id)) return not_found_response(kEntryNotFound);

  TextResult<std::string> html = with_cached_reader(
      id, [&](mdx::MdxReader& reader) { return read_entry_html(reader, idx, key); });
  if (html.has_value()) return make_response(200, kHtmlContentType, render_entry_page(*html, id, ifid));
  const std::string error = std::move(html).error();

  std::string message = id;
  message += " #";
  message += std::to_string(idx < 0 ? -1 : idx);
  message += "\xEF\xBC\x9A";  // U+FF1A FULLWIDTH COLON
  message += error;
  // The same failure again while the page has not yet fetched the first is not repeated: an
  // entry page's script can request a failing entry in a loop. Requests are served on several
  // threads, so the look and the queueing go together.
  {
    static std::mutex reporting;
    std::lock_guard<std::mutex> lock(reporting);
    if (!pending_error_waiting(state, kEntryLoadFailed, message)) {
      append_log(state, std::string(kEntryLoadFailed) + " " + message);
      push_pending_error(state, kEntryLoadFailed, message);
    }
  }
  return not_found_response(error);
}

// --- /mdd/ --------------------------------------------------------------------------------

namespace {

// A path (backslashes already read as '/') that could climb out of where it is looked up:
// a ".." component, a "//" start (a network path) or a drive letter.
bool is_refused_resource_path(std::string_view path) {
  if (path.starts_with("//") || (path.size() >= 2 && path[1] == ':')) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// A dictionary's first refused folder file is logged, later ones are not: a script asking in a
// loop must not fill the log. The path asked for is a page's text and stays out of the log.
void log_refused_folder_file(AppState& state, const std::string& dict_id) {
  static std::mutex logged_lock;
  static std::set<std::string> logged;  // dictionary ids, at most as many as are configured
  {
    std::lock_guard<std::mutex> lock(logged_lock);
    if (!logged.insert(dict_id).second) return;
  }
  append_log(state, "mdx: refused a file of the folder of " + dict_id +
                        ": a folder serves only page resources (pictures, sounds, videos, fonts, style sheets, "
                        "scripts, HTML) that are not hidden; later refusals for this dictionary go unlogged");
}

// The folder fallback: rel under the dictionary's folder, first as it stands, then by a walk
// that matches every component without regard to letter case. Hidden files and folders are
// never reached (os::ConfinedFolder).
std::optional<std::string> read_from_folder(const std::string& dict_id, std::string_view rel) {
  const fs::path folder_path = fs::path(dict_id).parent_path();
  if (folder_path.empty()) return std::nullopt;
  const std::optional<os::ConfinedFolder> folder = os::ConfinedFolder::open(folder_path);
  if (!folder) return std::nullopt;
  if (std::optional<std::string> bytes = folder->read(rel)) return bytes;
  return folder->read_matching(rel, [](std::string_view name) {
    std::string text;
    text::append_utf8_repaired(name, text);
    return mdx::unicode_lowercase(text);
  });
}

}  // namespace

SchemeResponse resource_route(AppState& state, const MdxRequest& request) {
  const std::string_view rest = request.rest;
  const size_t slash = rest.find('/');
  const std::string& id = request.dict_id;
  // Decoded once as the URL part it is, then once more as the resource's own path (a URL's
  // "%2541" is looked up as "A").
  const std::string requested =
      slash == std::string_view::npos ? std::string() : decode_url_text(rest.substr(slash + 1));
  if (requested.empty()) return not_found_response(kEmptyResourcePath);
  const std::string missing = kNoSuchResource + requested;

  const std::string resource_path = decode_url_text(requested);
  if (is_refused_resource_path(replace_char(resource_path, '\\', '/'))) return not_found_response(missing);
  // Unknown ids, and ids asked on another host, read nothing at all, not even from the folder.
  if (!served_here(state, request.host, id)) return not_found_response(missing);
  const std::string content_type = resource_content_type(resource_path);

  const std::vector<std::string> candidates = resource_candidate_paths(resource_path);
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

  // The folder is the user's (a dictionary saved in the home folder has the home folder as its
  // folder): it gives only what a page loads, and nothing hidden.
  const std::string base_a = replace_char(strip_leading_slashes(resource_path), '\\', '/');
  const std::string_view rel = strip_leading_slashes(base_a);
  if (!is_page_resource_type(content_type) || os::ConfinedFolder::is_hidden_path(rel)) {
    log_refused_folder_file(state, id);
    return not_found_response(missing);
  }
  if (std::optional<std::string> bytes = read_from_folder(id, rel)) {
    return make_response(200, content_type, std::move(*bytes));
  }
  return not_found_response(missing);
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
  // Every page file but the main page and its bridge, which are only on the shell's page
  // scheme.
  if (name == "index.html" || name == "deskhost-bridge.js") return std::nullopt;
  return embedded_page_assets().read("/" + std::string(name));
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

std::vector<std::string> resource_candidate_paths(std::string_view resource_path) {
  const std::string base_a = replace_char(strip_leading_slashes(resource_path), '\\', '/');
  const std::string slashed = replace_char(resource_path, '\\', '/');
  const std::string base_b = mdx::unicode_lowercase(strip_leading_slashes(slashed));
  std::vector<std::string> candidates;
  auto add = [&candidates](std::string candidate) {
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  };
  for (const std::string* base : {&base_a, &base_b}) {
    const std::string backslashed = replace_char(*base, '/', '\\');
    add(*base);
    add("/" + *base);
    add(backslashed);
    add("\\" + backslashed);
    add("/" + backslashed);
  }
  return candidates;
}

}  // namespace quillory
