#include "app/dict/reader_cache.h"

#include "app/base/text_result.h"
#include "mdx/utils/url_utils.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"

namespace quillory {

TextResult<std::unique_ptr<mdx::MdxReader>> open_dict_reader(std::string_view path) {
  std::optional<mdx::Url> url = mdx::Url::from_file_path(path);
  if (!url) return Err("无法转换为文件 URL: " + std::string(path));
  mdx::Result<std::unique_ptr<mdx::MdxReader>> reader = mdx::MdxReader::open(*url);
  if (!reader.has_value()) {
    return Err("打开词典失败 " + std::string(path) + ": " + reader.error().describe());
  }
  return std::move(reader).value();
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
  std::string id = os::absolute_path(path);
  if (!os::path_exists(id)) return Err("文件不存在: " + id);
  TextResult<int64_t> count =
      with_cached_reader(id, [](mdx::MdxReader& reader) { return reader.entry_count(); });
  if (!count.has_value()) return Err(std::move(count).error());

  LoadedDict loaded;
  loaded.name = os::file_stem(id).value_or(id);
  loaded.id = std::move(id);
  loaded.entry_count = *count > 0 ? static_cast<uint64_t>(*count) : 0;
  state.loaded_dicts.write()->insert_or_assign(loaded.id, loaded);
  return loaded;
}

std::string dict_display_name(const AppConfig& config, std::string_view id) {
  for (const DictMeta& meta : config.all_dicts) {
    if (meta.id == id) return meta.name;
  }
  return os::file_stem(id).value_or(std::string(id));
}

std::string dict_display_name(AppState& state, std::string_view id) {
  auto config = state.config.lock();
  return dict_display_name(*config, id);
}

}  // namespace quillory
