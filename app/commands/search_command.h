// The search command's thread: runs the headword search (app/dict/headword_search.h) and, while
// the search is still the current one, stores its results and publishes them to the page
// (updateResults), then opens the first result when it equals the keyword.
//
// Thread safety: headword_search_thread runs on its own thread, one per search, and may run
// alongside other searches; only the one whose generation is still current at the end stores
// and publishes. It takes the results lock only to store and calls the page with no lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// What the search command hands to its thread.
struct HeadwordSearchJob {
  std::shared_ptr<AppHandle> app;
  std::string keyword;  // as the page sent it, not trimmed
  std::shared_ptr<AppState> state;
  uint64_t generation = 0;  // search_generation after the command's increment
  bool use_variants = false;
};

// Runs one search to its end: queues "部分词典搜索失败" when some dictionaries failed (also when
// overtaken), and, when job.generation is still current, stores the ordered results in
// state.results, sends updateResults and shows the first result equal to the keyword.
void headword_search_thread(HeadwordSearchJob job);

}  // namespace quillory
