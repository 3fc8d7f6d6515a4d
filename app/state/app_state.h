// AppState: the one shared state of the backend, built once at start-up and shared by
// reference counting (std::shared_ptr) between the main thread, the shell, the mdx scheme
// handler and every worker thread. Also the record types it holds.
//
// Thread safety: every field is either immutable, atomic, or reachable only through its own
// lock (see locked.h); the table below says which. Locks are held briefly and are not
// re-entrant. The only nestings allowed, always in this order:
//   - config, then a try of log_path, then pending_errors: queuing an error while the
//     configuration is locked (start-up clean-up, deleting the last group);
//   - results held while a batch of rows (a piece of a headword list, or advanced-search rows)
//     is sent to the page;
//   - a search's own failed-dictionary list lock, then config (display-name look-up).
// No page call is made with a lock held, except those batches. save_config() and
// group_dict_ids() take config themselves: never call them with config held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/config/app_config.h"
#include "app/config/variant_table.h"
#include "app/state/locked.h"

namespace quillory {

// The level of every error the program queues.
inline constexpr char kWarningLevel[] = "warning";

// A user-visible error waiting for the page. JSON form: [title, message, level].
struct PendingError {
  std::string title;
  std::string message;
  std::string level;

  bool operator==(const PendingError&) const = default;
};
void to_json(nlohmann::json& j, const PendingError& error);

// A dictionary opened in this run.
struct LoadedDict {
  std::string id;    // the dictionary id
  std::string name;  // the file stem of the id, or the id itself
  uint64_t entry_count = 0;

  bool operator==(const LoadedDict&) const = default;
};

// One dictionary entry holding a headword. JSON form: {"dict_id", "dict_name", "idx"}.
struct ResultSource {
  std::string dict_id;
  std::string dict_name;
  int64_t idx = 0;  // the record index in that dictionary; -1 marks a missing index

  bool operator==(const ResultSource&) const = default;
};

// One headword of the last search, with at least one source. JSON form: {"key", "sources"}.
struct SearchResult {
  std::string key;
  std::vector<ResultSource> sources;

  bool operator==(const SearchResult&) const = default;
};

// The one writer of the results' JSON, as the page gets them: a compact array of their JSON
// forms, each object's members in byte order of their keys (as in every object the backend
// writes), integers in decimal. Texts are written as the page bridge writes every text
// (page_bridge.h): escaped as JSON requires, UTF-8 as it is, malformed bytes as U+FFFD.
// append_results_json appends the array to out.
void append_results_json(std::string& out, std::span<const SearchResult> results);
std::string results_json(std::span<const SearchResult> results);

// The last accepted advanced search.
struct AdvancedQuery {
  std::string pattern;  // as compiled
  std::string scope;    // "fulltext" or "entry"

  bool operator==(const AdvancedQuery&) const = default;
};

struct AppState {
  AppState(std::filesystem::path base_dir, AppConfig config, VariantTable variants,
           std::filesystem::path log_path);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The folder of the user's files (beside the executable in a portable copy); set once,
  // read without a lock.
  const std::filesystem::path base_dir;

  // The configuration of dict_groups.json. Snapshots are copied under the lock and saved
  // after it is released.
  Locked<AppConfig> config;

  // Dictionaries opened in this run, by id. Entries are replaced, never removed.
  RwLocked<std::unordered_map<std::string, LoadedDict>> loaded_dicts;

  // The result list of the last completed search; show_entry reads it by position.
  Locked<std::vector<SearchResult>> results;

  // Generation counters: a search takes a new generation and drops its work once the counter
  // has moved on. `search` bumps both, the advanced search and its cancel bump the second.
  std::atomic<uint64_t> search_generation{0};
  std::atomic<uint64_t> advanced_generation{0};

  // Set by every accepted advanced search, cleared by `search`.
  Locked<std::optional<AdvancedQuery>> last_advanced_query;

  // Written once at start-up; searches copy it under the read lock.
  RwLocked<VariantTable> variants;

  // In queue order; taken whole by get_pending_errors.
  Locked<std::vector<PendingError>> pending_errors;

  // The path of quillory.log, set once. The lock serialises writers of the file and is only
  // ever tried (try_lock), never waited for.
  Locked<std::filesystem::path> log_path;

  // Set by the page's first get_pending_errors.
  std::atomic<bool> ui_ready{false};
};

}  // namespace quillory
