// The search command and its work: runs the headword search (app/dict/headword_search.h) and, while
// the search is still the current one, stores its results and publishes them to the page,
// then opens the first result when it equals the keyword.
//
// At most kSearchThreads threads run the searches, always the newest one waiting: a command
// hands its job over (start_headword_search) and returns; a job that a newer one replaces
// before it starts costs nothing, and one overtaken under way ends at its next run of
// headwords. So a burst of commands (a key held down) runs one search after another instead
// of a thread each, and a search that cannot end at once (its reader blocked) still leaves a
// thread for the newest one.
//
// The results go to the page kResultsPerCall at a time, each call made when the page has room
// for it (page_bridge.h): updateResults with the first ones, then the entry of an exact hit,
// then appendResults with each further piece. A long list thus never holds the page up, and a
// newer search stops the pieces still to come.
//
// Thread safety: start_search runs where the commands run (the GTK main thread);
// start_headword_search may be called from any thread; headword_search_thread
// runs on the search thread (or a test's) and may run alongside other searches; only the one
// whose generation is current publishes, and it tests the generation again before every page
// call, so that once a newer search has started it sends nothing more (no piece, no entry).
// It sends each piece under the results lock (so that no piece of an overtaken search follows a
// newer search's list) and makes every other page call with no lock held; the entry of an
// exact hit is built from its own list, never from whatever list is current by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Results sent in one page call.
inline constexpr size_t kResultsPerCall = 2000;
// Threads that run searches, at most.
inline constexpr size_t kSearchThreads = 2;

// What the search command hands to the search thread.
struct HeadwordSearchJob {
  std::shared_ptr<AppHandle> app;
  std::string keyword;  // as the page sent it, not trimmed
  std::shared_ptr<AppState> state;
  uint64_t generation = 0;  // search_generation after the command's increment
  bool use_variants = false;
};

// The search command: a new search of the keyword stops every earlier one and a running
// advanced search (both generations raised), forgets the last advanced query, and goes to the
// search threads (start_headword_search). Returns at once.
void start_search(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app, std::string keyword,
                  bool use_variants);

// Hands the job to the search threads, starting one when fewer than kSearchThreads run; a job
// of the same state still waiting is dropped (this one is newer). When no thread can be
// started and none runs, the failure is logged ("无法启动搜索线程: <reason>") and the job
// dropped.
void start_headword_search(HeadwordSearchJob job);

// Runs one search: queues "部分词典搜索失败" when some dictionaries failed (also when
// overtaken), and, while job.generation is current, stores the ordered results in
// state.results, publishes them and shows the first result equal to the keyword.
void headword_search_thread(HeadwordSearchJob job);

}  // namespace quillory
