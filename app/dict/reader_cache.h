// Opening dictionaries: dictionary ids (absolute .mdx paths), the per-thread cache of open
// readers, the registry of dictionaries loaded in this run and display names.
//
// Every thread has its own ReaderCache of at most two open MdxReaders, created empty on the
// thread's first use and destroyed, closing its readers, when the thread ends. Long-lived
// threads (the main thread, the search pool's workers) therefore keep their last two
// dictionaries open between requests and searches.
//
// Thread safety: a ReaderCache and every reader in it belong to one thread and are not locked.
// with_cached_reader lends the calling thread's cache to one action at a time; an action that
// uses the same thread's cache again (with_cached_reader, load_dictionary) gets an error
// instead of a reader. load_dictionary takes the loaded_dicts write lock after the cache is
// released; dict_display_name(AppState&, ...) takes the config lock and must not be called
// with it held. The other functions are pure or ask only the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "app/base/text_result.h"
#include "app/config/app_config.h"
#include "app/state/app_state.h"
#include "mdx/readers/mdx_reader.h"

namespace quillory {

// Opens the dictionary at an absolute path. Errors: "无法转换为文件 URL: <path>" when the path
// has no file URL, "打开词典失败 <path>: <library error>" when the library cannot open it.
TextResult<std::unique_ptr<mdx::MdxReader>> open_dict_reader(std::string_view path);

// What with_cached_reader answers for an action that returns Value: the value or the opening
// error; an action that answers a TextResult of its own has it passed on as it is, so that its
// failure and a failure to open come back alike, as one TextResult.
template <typename Value>
struct CachedReaderAnswer {
  using type = TextResult<Value>;
};
template <typename Value>
struct CachedReaderAnswer<TextResult<Value>> {
  using type = TextResult<Value>;
};
template <typename Action>
using CachedReaderAnswerOf =
    typename CachedReaderAnswer<std::invoke_result_t<Action&, mdx::MdxReader&>>::type;

// One thread's open readers, by dictionary id (compared byte for byte).
class ReaderCache {
 public:
  static constexpr size_t kCapacity = 2;

  ReaderCache() = default;
  ReaderCache(const ReaderCache&) = delete;
  ReaderCache& operator=(const ReaderCache&) = delete;

  size_t size() const { return readers_.size(); }
  bool contains(const std::string& id) const { return readers_.count(id) != 0; }
  // How many dictionaries this cache has opened successfully so far.
  uint64_t open_count() const { return open_count_; }

  // The cached reader of the id, opening it first when absent. The new reader is opened before
  // anything is evicted, so a failing open leaves the cache as it was; a successful one, when
  // the cache is full, then closes one of the other readers. The reader stays owned by the
  // cache and is valid until the next call.
  TextResult<mdx::MdxReader*> get_or_open(const std::string& id);

  // Closes every reader.
  void clear() { readers_.clear(); }

 private:
  template <typename Action>
  friend auto with_cached_reader(const std::string& id, Action&& action) -> CachedReaderAnswerOf<Action>;

  std::unordered_map<std::string, std::unique_ptr<mdx::MdxReader>> readers_;
  uint64_t open_count_ = 0;
  bool in_use_ = false;  // lent to a with_cached_reader action
};

// The calling thread's cache, created empty on first use.
ReaderCache& thread_reader_cache();

// The text with which a nested use of a thread's cache is refused.
inline constexpr char kReaderCacheBusy[] = "reader cache already in use on this thread";

// Runs action(MdxReader&) on the calling thread's reader for the id (opened and cached when
// absent) and returns its value (an action's TextResult as it is: CachedReaderAnswer), or the
// opening error unchanged. Must not be nested on one thread: the action's reader could be
// evicted under it, so a nested call fails with kReaderCacheBusy and touches nothing.
template <typename Action>
auto with_cached_reader(const std::string& id, Action&& action) -> CachedReaderAnswerOf<Action> {
  using Value = std::invoke_result_t<Action&, mdx::MdxReader&>;
  ReaderCache& cache = thread_reader_cache();
  if (cache.in_use_) return Err(std::string(kReaderCacheBusy));
  TextResult<mdx::MdxReader*> reader = cache.get_or_open(id);
  if (!reader.has_value()) return Err(std::move(reader).error());
  struct Lend {
    bool& flag;
    explicit Lend(bool& f) : flag(f) { flag = true; }
    ~Lend() { flag = false; }
  } lend(cache.in_use_);
  if constexpr (std::is_void_v<Value>) {
    action(**reader);
    return {};
  } else {
    return CachedReaderAnswerOf<Action>(action(**reader));
  }
}

// Opens the dictionary at a path (made absolute) on the calling thread's cache and records it
// in state.loaded_dicts, replacing an earlier entry of the same id. Errors: "文件不存在: <id>"
// when the file system has no metadata for the absolute path (nothing is opened), or the
// opening error. The reader stays cached.
TextResult<LoadedDict> load_dictionary(AppState& state, std::string_view path);

// The display name of a dictionary id: the name of the first DictMeta of all_dicts with that
// id (even an empty one), else the id's file stem, else the id itself. This overload reads a
// configuration whose lock the caller already holds.
std::string dict_display_name(const AppConfig& config, std::string_view id);
// The same under the config lock, taken here.
std::string dict_display_name(AppState& state, std::string_view id);

}  // namespace quillory
