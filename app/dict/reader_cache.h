// Opening dictionaries: dictionary ids (absolute .mdx paths), the per-thread cache of open
// readers, the registry of dictionaries loaded in this run and display names.
//
// Every thread has its own ReaderCache of at most two open MdxReaders, created empty on the
// thread's first use and destroyed, closing its readers, when the thread ends. Long-lived
// threads (the main thread) therefore keep their last two dictionaries open between requests;
// the search pool's workers keep more, within a budget they share (ReaderBudget), so that a
// search does not reopen the dictionaries the search before it opened.
//
// A cached reader is used only while its files are the ones on disk: each dictionary's files
// (its .mdx and the resource files of its chain) are looked at, one stat each, at most once per
// round of recheck_dictionary_files and otherwise once a second, by whichever thread uses it
// first; a change found there, or by a thread that opens the dictionary anew, retires every
// thread's reader of it, and each thread opens the new files at its next use.
//
// Thread safety: a ReaderCache and every reader in it belong to one thread and are not locked.
// with_cached_reader lends the calling thread's cache to one action at a time; an action that
// uses the same thread's cache again (with_cached_reader, load_dictionary) gets an error
// instead of a reader. load_dictionary takes the loaded_dicts write lock after the cache is
// released; dict_display_name(AppState&, ...) takes the config lock and must not be called
// with it held. The other functions are pure or ask only the file system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What the long-lived workers' reader caches may hold together beyond two readers a thread, so
// that a search over a large group does not open again what the search before it opened, nor an
// entry page a dictionary its frame's last page opened: at most a
// quarter as many readers as the process may open files (each holds a file of its own, and
// more with resource files) and an eighth of the machine's memory in their indexes
// (MdxReader::held_bytes, as estimated when opened). A cache that opens a reader while the pool
// is over either bound closes its own least recently used readers first, down to two.
class ReaderBudget {
 public:
  ReaderBudget(uint64_t max_readers, uint64_t max_bytes) : max_readers_(max_readers), max_bytes_(max_bytes) {}

  void add(uint64_t bytes) {
    readers_.fetch_add(1);
    bytes_.fetch_add(bytes);
  }
  void remove(uint64_t bytes) {
    readers_.fetch_sub(1);
    bytes_.fetch_sub(bytes);
  }
  bool exceeded() const { return readers_.load() > max_readers_ || bytes_.load() > max_bytes_; }
  uint64_t readers() const { return readers_.load(); }

 private:
  const uint64_t max_readers_;
  const uint64_t max_bytes_;
  std::atomic<uint64_t> readers_{0};
  std::atomic<uint64_t> bytes_{0};
};

// The budget of the caches of the long-lived workers (the search pool's and the mdx scheme's),
// for the run.
ReaderBudget& worker_reader_budget();

// What the threads know of one dictionary's files; shared by every thread's cache.
struct DictionaryFiles;

// Starts a new round: the next use of each dictionary on any thread looks at its files first.
// Called where a user's action begins a burst of reading (a search, an entry shown).
void recheck_dictionary_files();

// Where a dictionary opened without its resource files (a file of its chain that cannot be
// read) is told of: one line naming the file and the error, once per version of that file.
// Called on the thread that opened the reader. Set once at start, before any reader opens.
void set_unreadable_resource_reporter(std::function<void(const std::string& line)> report);

// The line that tells of a dictionary whose resource file cannot be read.
std::string unreadable_resource_line(const std::string& dict_id, const mdx::UnreadableResourceFile& file);

// One thread's open readers, by dictionary id (compared byte for byte).
class ReaderCache {
 public:
  static constexpr size_t kCapacity = 2;

  ReaderCache() = default;
  ReaderCache(const ReaderCache&) = delete;
  ReaderCache& operator=(const ReaderCache&) = delete;
  ~ReaderCache() { clear(); }

  // Lets the cache keep more than kCapacity readers while the budget, shared with other
  // threads' caches, allows; beyond it, and without a budget, the least recently used go first.
  // Set once, before the first open.
  void share_budget(ReaderBudget* budget) {
    if (readers_.empty()) budget_ = budget;
  }

  size_t size() const { return readers_.size(); }
  bool contains(const std::string& id) const { return readers_.count(id) != 0; }
  // Calls visit(id) for every cached reader's id, in no order, until it returns false.
  template <typename Visit>
  void for_each_id(Visit&& visit) const {
    for (const auto& [id, held] : readers_) {
      if (!visit(id)) return;
    }
  }
  // How many dictionaries this cache has opened successfully so far.
  uint64_t open_count() const { return open_count_; }

  // The cached reader of the id, opening it first when absent or when its files changed on disk
  // (the old reader is closed first). The new reader is opened before anything else is evicted,
  // so a failing open leaves the other readers as they were; a successful one, when the cache
  // is full, then closes one of the other readers. The reader stays owned by the cache and is
  // valid until the next call.
  TextResult<mdx::MdxReader*> get_or_open(const std::string& id);

  // Closes every reader.
  void clear();

 private:
  template <typename Action>
  friend auto with_cached_reader(const std::string& id, Action&& action) -> CachedReaderAnswerOf<Action>;

  struct Held {
    std::unique_ptr<mdx::MdxReader> reader;
    uint64_t last_use = 0;
    uint64_t bytes = 0;  // held_bytes when opened
    std::shared_ptr<DictionaryFiles> files;
    uint64_t version = 0;  // of `files` when the reader was opened
  };
  // Closes the least recently used reader other than the one of `keep`.
  void evict_one(const std::string& keep);
  // Whether the cached reader still reads the dictionary's files as they are on disk.
  static bool still_current(const Held& held);
  // Closes the reader of the id.
  void drop(std::unordered_map<std::string, Held>::iterator held);

  std::unordered_map<std::string, Held> readers_;
  ReaderBudget* budget_ = nullptr;
  uint64_t uses_ = 0;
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
