#include "app/dict/reader_cache.h"

#include "app/base/text_result.h"
#include "mdx/utils/url_utils.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"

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
  if (found != readers_.end()) {
    found->second.last_use = ++uses_;
    return found->second.reader.get();
  }
  TextResult<std::unique_ptr<mdx::MdxReader>> opened = open_dict_reader(id);
  if (!opened.has_value()) return Err(std::move(opened).error());
  ++open_count_;
  // Opened first, evicted second: a failure above has touched nothing.
  mdx::MdxReader* reader = opened.value().get();
  Held held{std::move(opened).value(), ++uses_, 0};
  if (budget_) {
    held.bytes = reader->held_bytes();
    budget_->add(held.bytes);
  }
  readers_.insert_or_assign(id, std::move(held));
  while (readers_.size() > kCapacity && (!budget_ || budget_->exceeded())) evict_one(id);
  return reader;
}

void ReaderCache::evict_one(const std::string& keep) {
  auto oldest = readers_.end();
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    if (it->first != keep && (oldest == readers_.end() || it->second.last_use < oldest->second.last_use)) {
      oldest = it;
    }
  }
  if (oldest == readers_.end()) return;
  if (budget_) budget_->remove(oldest->second.bytes);
  readers_.erase(oldest);
}

void ReaderCache::clear() {
  if (budget_) {
    for (const auto& [id, held] : readers_) budget_->remove(held.bytes);
  }
  readers_.clear();
}

ReaderBudget& worker_reader_budget() {
  static ReaderBudget* budget = new ReaderBudget(os::open_file_limit() / 4,
                                                 os::physical_memory_bytes() / 8);  // for the run
  return *budget;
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
