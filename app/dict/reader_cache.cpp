#include "app/dict/reader_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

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

struct DictionaryFiles {
  std::atomic<uint64_t> version{0};       // raised whenever the files are found changed
  std::atomic<uint64_t> looked_round{0};  // the round of the last look
  std::atomic<int64_t> looked_at{0};      // and its time, steady nanoseconds
  std::mutex lock;                        // over the two below
  std::vector<mdx::OpenedFile> files;     // as the reader opened last saw them
  std::vector<mdx::OpenedFile> reported;  // unreadable resource files told of
};

namespace {

// Without a new round, a reader's files are looked at again after this long: later requests
// of a page that is still loading, a picture opened a while after its entry.
constexpr int64_t kLookAgainAfterNs = 1'000'000'000;

std::atomic<uint64_t> look_round{1};

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<DictionaryFiles> files_of(const std::string& id) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<DictionaryFiles>> known;
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<DictionaryFiles>& files = known[id];
  if (!files) files = std::make_shared<DictionaryFiles>();
  return files;
}

std::function<void(const std::string&)>& unreadable_resource_reporter() {
  static std::function<void(const std::string&)> report;
  return report;
}

// Records what a newly opened reader found on disk and answers the version its reader has.
// Files other than those last seen retire every other thread's reader of the dictionary.
uint64_t note_opened(DictionaryFiles& known, const std::string& id, const mdx::MdxReader& reader) {
  std::string line;
  uint64_t version = 0;
  {
    std::lock_guard<std::mutex> hold(known.lock);
    if (known.files != reader.files()) {
      known.files = reader.files();
      known.version.fetch_add(1, std::memory_order_acq_rel);
    }
    version = known.version.load(std::memory_order_acquire);
    known.looked_at.store(steady_now_ns(), std::memory_order_relaxed);
    known.looked_round.store(look_round.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (const auto& unreadable = reader.unreadable_resource_file()) {
      auto file = std::find_if(reader.files().begin(), reader.files().end(),
                               [&](const mdx::OpenedFile& f) { return f.path == unreadable->path; });
      const mdx::OpenedFile seen = file != reader.files().end() ? *file : mdx::OpenedFile{unreadable->path, {}};
      if (std::find(known.reported.begin(), known.reported.end(), seen) == known.reported.end()) {
        known.reported.push_back(seen);
        line = unreadable_resource_line(id, *unreadable);
      }
    }
  }
  if (!line.empty() && unreadable_resource_reporter()) unreadable_resource_reporter()(line);
  return version;
}

}  // namespace

void recheck_dictionary_files() { look_round.fetch_add(1, std::memory_order_relaxed); }

void set_unreadable_resource_reporter(std::function<void(const std::string& line)> report) {
  unreadable_resource_reporter() = std::move(report);
}

std::string unreadable_resource_line(const std::string& dict_id, const mdx::UnreadableResourceFile& file) {
  return "资源文件无法读取 " + file.path + ": " + file.error.describe() + "；词典 " + dict_id +
         " 的资源文件均未使用";
}

bool ReaderCache::still_current(const Held& cached) {
  DictionaryFiles& known = *cached.files;
  if (known.version.load(std::memory_order_acquire) != cached.version) return false;
  const uint64_t round = look_round.load(std::memory_order_relaxed);
  const int64_t now = steady_now_ns();
  int64_t looked_at = known.looked_at.load(std::memory_order_relaxed);
  if (known.looked_round.load(std::memory_order_relaxed) == round && now - looked_at < kLookAgainAfterNs) {
    return true;
  }
  // One thread looks; the others go on with what the last look found.
  if (!known.looked_at.compare_exchange_strong(looked_at, now, std::memory_order_relaxed)) return true;
  known.looked_round.store(round, std::memory_order_relaxed);
  if (cached.reader->files_unchanged()) return true;
  uint64_t version = cached.version;
  known.version.compare_exchange_strong(version, version + 1, std::memory_order_acq_rel);
  return false;
}

TextResult<mdx::MdxReader*> ReaderCache::get_or_open(const std::string& id) {
  auto found = readers_.find(id);
  if (found != readers_.end()) {
    if (still_current(found->second)) {
      found->second.last_use = ++uses_;
      return found->second.reader.get();
    }
    drop(found);  // its files are gone or changed: nothing of it is read again
  }
  TextResult<std::unique_ptr<mdx::MdxReader>> opened = open_dict_reader(id);
  if (!opened.has_value()) return Err(std::move(opened).error());
  ++open_count_;
  // Opened first, evicted second: a failure above has touched no other reader.
  mdx::MdxReader* reader = opened.value().get();
  Held held{std::move(opened).value(), ++uses_, 0, files_of(id), 0};
  held.version = note_opened(*held.files, id, *reader);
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
  if (oldest != readers_.end()) drop(oldest);
}

void ReaderCache::drop(std::unordered_map<std::string, Held>::iterator held) {
  if (budget_) budget_->remove(held->second.bytes);
  readers_.erase(held);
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
