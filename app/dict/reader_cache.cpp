#include "app/dict/reader_cache.h"

#include <filesystem>
#include <system_error>

#include "app/base/text_result.h"
#include "mdx/utils/url_utils.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace quillory {

std::string absolute_path(std::string_view path) {
  // Ids are texts: an absolute path is kept, but malformed UTF-8 in it is repaired as in a
  // joined one, or the id could never be saved in the configuration.
  if (!path.empty() && path.front() == '/') {
    std::string out;
    out.reserve(path.size());
    text::append_utf8_repaired(path, out);
    return out;
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return std::string(path);
  // operator/ adds the separator only when the directory does not end in one, and an empty
  // path still gets it: "/home/u" / "" is "/home/u/".
  std::string joined = (cwd / std::filesystem::path(std::string(path))).native();
  std::string out;
  out.reserve(joined.size());
  text::append_utf8_repaired(joined, out);
  return out;
}

TextResult<std::unique_ptr<mdx::MdxReader>> open_dict_reader(std::string_view path) {
  std::optional<mdx::Url> url = mdx::Url::from_file_path(path);
  if (!url) return Err("无法转换为文件 URL: " + std::string(path));
  mdx::Result<std::unique_ptr<mdx::MdxReader>> reader = mdx::MdxReader::open(*url);
  if (!reader.has_value()) {
    return Err("打开词典失败 " + std::string(path) + ": " + reader.error().describe());
  }
  return std::move(reader).value();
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

TextResult<mdx::MdxReader*> ReaderCache::get_or_open(const std::string& id) {
  auto found = readers_.find(id);
  if (found != readers_.end()) return found->second.get();
  TextResult<std::unique_ptr<mdx::MdxReader>> opened = open_dict_reader(id);
  if (!opened.has_value()) return Err(std::move(opened).error());
  ++open_count_;
  // Opened first, evicted second: a failure above has touched nothing.
  while (readers_.size() >= kCapacity) readers_.erase(readers_.begin());
  mdx::MdxReader* reader = opened.value().get();
  readers_.emplace(id, std::move(opened).value());
  return reader;
}

ReaderCache& thread_reader_cache() {
  thread_local ReaderCache cache;
  return cache;
}

TextResult<LoadedDict> load_dictionary(AppState& state, std::string_view path) {
  std::string id = absolute_path(path);
  if (!os::path_exists(id)) return Err("文件不存在: " + id);
  TextResult<int64_t> count =
      with_cached_reader(id, [](mdx::MdxReader& reader) { return reader.entry_count(); });
  if (!count.has_value()) return Err(std::move(count).error());

  LoadedDict loaded;
  loaded.name = file_stem(id).value_or(id);
  loaded.id = std::move(id);
  loaded.entry_count = *count > 0 ? static_cast<uint64_t>(*count) : 0;
  state.loaded_dicts.write()->insert_or_assign(loaded.id, loaded);
  return loaded;
}

std::string dict_display_name(const AppConfig& config, std::string_view id) {
  for (const DictMeta& meta : config.all_dicts) {
    if (meta.id == id) return meta.name;
  }
  return file_stem(id).value_or(std::string(id));
}

std::string dict_display_name(AppState& state, std::string_view id) {
  auto config = state.config.lock();
  return dict_display_name(*config, id);
}

}  // namespace quillory
