// The advanced search: a user's regular expression over the headwords (scope "entry") or over
// the plain text of every entry (scope "fulltext") of the ticked dictionaries, one worker
// thread per dictionary, hits streamed to the page in batches and cancelled by the advanced
// generation.
//
// The command checks the request, compiles the pattern (widened by variant characters when
// asked), moves both generations on, empties the result list here and in the page and starts
// the workers; it answers at once. Every worker lists its dictionary kAdvancedRunLength entries
// at a time, tests the generation before every entry, sends its hits kAdvancedBatchSize at a
// time (appendAdvancedResults, each followed by updateAdvancedStatus) and, at its end, one
// status more. A worker whose generation has moved on sends nothing more to the page. The
// pattern runs under the regex wrapper's match limits: a pattern that runs away on an entry
// ends that dictionary's scan with a pending error, like a failed listing.
//
// Thread safety: advanced_search runs on the main thread and returns at once. The workers of
// one search share one AdvancedSearchJob (its counters are atomic, its regex is matched by all
// of them at once) and may overlap with those of older searches, which stop at their next
// entry. flush_advanced_batch holds the results lock while it sends the batch to the page, so
// that rows reach the page in the order of state.results. html_to_text is in app/html.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"
#include "app/base/regex.h"

namespace quillory {

inline constexpr char kEntryScope[] = "entry";
inline constexpr char kFulltextScope[] = "fulltext";

// Entries are listed this many at a time.
inline constexpr int64_t kAdvancedRunLength = 256;
// Hits are sent to the page this many at a time.
inline constexpr size_t kAdvancedBatchSize = 30;

// The title of the pending error of a dictionary whose scan failed.
inline constexpr char kAdvancedSearchFailedTitle[] = "高级搜索失败";

// What the workers of one search share; it lives until the last of them ends.
struct AdvancedSearchJob {
  AdvancedSearchJob(std::shared_ptr<AppHandle> app, std::string scope,
                    std::shared_ptr<AppState> state, Regex regex, uint64_t generation,
                    uint64_t total_dicts)
      : app(std::move(app)),
        scope(std::move(scope)),
        state(std::move(state)),
        regex(std::move(regex)),
        generation(generation),
        total_dicts(total_dicts) {}

  std::shared_ptr<AppHandle> app;
  std::string scope;
  std::shared_ptr<AppState> state;
  std::atomic<uint64_t> done_dicts{0};  // workers that have finished
  std::atomic<uint64_t> hits{0};        // hits sent to the page so far
  const Regex regex;                    // the compiled pattern, matched by every worker
  const uint64_t generation;            // advanced_generation after the command's increment
  const uint64_t total_dicts;           // the number of workers

  // Called by a worker before each entry, ahead of its generation test, with the entry's
  // number; lets a test act at a chosen point of a scan. Empty in the program.
  std::function<void(int64_t entry_no)> before_entry;
};

// One hit waiting in a worker's batch.
struct AdvancedHit {
  std::string key;   // the entry's headword
  uint64_t idx = 0;  // its entry number
};

// The command: checks the request in order ("请输入搜索表达式" for a blank pattern, "未知的搜索
// 范围" for a scope other than "entry" and "fulltext", "请至少勾选一本词典" when no id is left,
// "正则表达式无效：<error>" when the pattern does not compile; a refusal changes nothing), then
// starts one worker per id (made absolute, kept in order, duplicates kept). Answers {error,
// ok: false} or {expanded: <the pattern compiled>, ok: true, total: <number of workers>}.
nlohmann::json advanced_search(const std::string& pattern, const std::string& scope,
                               bool use_variants, const std::vector<std::string>& dict_ids,
                               const std::shared_ptr<AppHandle>& app,
                               const std::shared_ptr<AppState>& state);

// The pattern with every character outside a class that has variants (U+3400-U+9FFF,
// U+20000-U+3FFFF, with an entry in the table) turned into a class of itself and its variant
// characters, each once, written with escape_class_char. A backslash and the character after it
// are copied as they are; so is everything inside [ ... ] (only "[" and "]" are recognised).
std::string expand_variant_classes(std::string_view pattern, const VariantTable& variants);

// One worker: scans the dictionary on this thread's reader cache, streams its hits, empties
// the reader's block caches, reports a failure to open or to scan it as a pending error
// ("高级搜索失败", "<display name>: <error>", also after a cancel) and, while its generation is
// current, sends its final status.
void advanced_search_thread(std::string dict_id, std::shared_ptr<AdvancedSearchJob> job);

// Appends the batch to state.results and sends it (appendAdvancedResults, under the results
// lock), adds it to the job's hits and sends the status; then empties it. A batch of a search
// whose generation has moved on is dropped unsent.
void flush_advanced_batch(AdvancedSearchJob& job, const std::string& dict_id,
                          const std::string& dict_name, std::vector<AdvancedHit>& batch);

}  // namespace quillory
