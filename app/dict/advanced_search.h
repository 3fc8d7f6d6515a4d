// The advanced search's scan: a user's regular expression over the headwords (scope "entry")
// or over the plain text of every entry (scope "fulltext") of the ticked dictionaries, one
// worker thread per dictionary, hits handed on in batches and cancelled by the advanced
// generation.
//
// Every worker lists its dictionary kAdvancedRunLength entries at a time, tests the generation
// before every entry, hands on its hits kAdvancedBatchSize at a time (each batch followed by a
// progress report) and, at its end, one progress report more. While the output has no room
// (the page is behind), the hits gather into one larger batch, handed on as soon as there is
// room; a worker whose batch has grown to kAdvancedMaxBatch waits for room. A worker whose
// generation has moved on hands on nothing more. The pattern runs under the regex wrapper's match limits: a
// pattern that runs away on an entry ends that dictionary's scan with a pending error, like a
// failed listing. Where the hits go is the job's output: the advanced-search command
// (app/commands/advanced_search_command.h) shows them on the page.
//
// Thread safety: the workers of one search share one AdvancedSearchJob (its counters are
// atomic, its regex is matched by all of them at once) and may overlap with those of older
// searches, which stop at their next entry. flush_advanced_batch holds the results lock while
// it hands the batch to the output, so that rows reach the page in the order of state.results;
// the output's members are called from the workers' threads. html_to_text is in app/html.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/regex.h"
#include "app/state/app_state.h"

namespace quillory {

inline constexpr char kEntryScope[] = "entry";
inline constexpr char kFulltextScope[] = "fulltext";

// Entries are listed this many at a time.
inline constexpr int64_t kAdvancedRunLength = 256;
// Hits are handed on this many at a time while the output has room...
inline constexpr size_t kAdvancedBatchSize = 30;
// ...and gathered up to this many while it has none.
inline constexpr size_t kAdvancedMaxBatch = 4096;

// The title of the pending error of a dictionary whose scan failed.
inline constexpr char kAdvancedSearchFailedTitle[] = "高级搜索失败";

// One hit waiting in a worker's batch.
struct AdvancedHit {
  std::string key;   // the entry's headword
  uint64_t idx = 0;  // its entry number
};

// Where a search's hits and progress go.
struct AdvancedSearchOutput {
  // A batch of hits of the current search, in the order they were appended to state.results;
  // called with the results lock held.
  std::function<void(const std::vector<AdvancedHit>& batch)> rows;
  // done of total workers have finished; hits have been handed on so far.
  std::function<void(uint64_t done, uint64_t total, uint64_t hits)> progress;
  // Whether the output takes a batch now; when empty, it always does.
  std::function<bool()> has_room;
  // Waits until it does, giving up once wanted() turns false; whether it does. When empty,
  // it does not wait.
  std::function<bool(const std::function<bool()>& wanted)> wait_for_room;
};

// What the workers of one search share; it lives until the last of them ends.
struct AdvancedSearchJob {
  AdvancedSearchJob(AdvancedSearchOutput output, std::string scope, std::shared_ptr<AppState> state,
                    Regex regex, uint64_t generation, uint64_t total_dicts)
      : output(std::move(output)),
        scope(std::move(scope)),
        state(std::move(state)),
        regex(std::move(regex)),
        generation(generation),
        total_dicts(total_dicts) {}

  const AdvancedSearchOutput output;
  std::string scope;
  std::shared_ptr<AppState> state;
  std::atomic<uint64_t> done_dicts{0};  // workers that have finished
  std::atomic<uint64_t> hits{0};        // hits handed on so far
  const Regex regex;                    // the compiled pattern, matched by every worker
  const uint64_t generation;            // advanced_generation after the command's increment
  const uint64_t total_dicts;           // the number of workers

  // Called by a worker before each entry, ahead of its generation test, with the entry's
  // number; lets a test act at a chosen point of a scan. Empty in the program.
  std::function<void(int64_t entry_no)> before_entry;
};

// The pattern with every character outside a class that has variants (U+3400-U+9FFF,
// U+20000-U+3FFFF, with an entry in the table) turned into a class of itself and its variant
// characters, each once, written with escape_class_char. A backslash and the character after it
// are copied as they are; so is everything inside [ ... ] (only "[" and "]" are recognised).
std::string expand_variant_classes(std::string_view pattern, const VariantTable& variants);

// Starts the worker of one dictionary on a detached thread of its own. When the system gives
// it no thread, the worker ends at once as a failed one ("无法启动搜索线程（<reason>）").
void start_advanced_search_worker(const std::string& dict_id, const std::shared_ptr<AdvancedSearchJob>& job);

// One worker: scans the dictionary on this thread's reader cache, hands on its hits, empties
// the reader's block caches, reports a failure to open or to scan it as a pending error
// ("高级搜索失败", "<display name>: <error>", also after a cancel) and, while its generation is
// current, reports its final progress.
void advanced_search_thread(std::string dict_id, std::shared_ptr<AdvancedSearchJob> job);

// Appends the batch to state.results and hands it to the output (under the results lock),
// adds it to the job's hits and reports the progress; then empties it. A batch of a search
// whose generation has moved on is dropped, handed to nobody.
void flush_advanced_batch(AdvancedSearchJob& job, const std::string& dict_id,
                          const std::string& dict_name, std::vector<AdvancedHit>& batch);

}  // namespace quillory
