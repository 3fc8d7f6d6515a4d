#include "app/commands/search_command.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/entry_list.h"
#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/headword_search.h"
#include "app/dict/reader_cache.h"
#include "mdx/utils/utils.h"

namespace quillory {
namespace {

// Sends fn with the results as their JSON (app_state.h); only allocation can fail, and the call
// is then dropped as call_js drops it, with a line in the log.
void send_results(AppState& state, AppHandle& app, std::string_view fn, std::span<const SearchResult> results) {
  try {
    std::string args = "[";
    append_results_json(args, results);
    args += ']';
    send_js_call(app, JsCall{std::string(fn), std::move(args)});
  } catch (const std::bad_alloc&) {
    append_log(state, "发送搜索结果失败：内存不足");
  }
}

// Stores the results and sends them, a piece at a time, while the search is current.
void publish(const HeadwordSearchJob& job, std::vector<SearchResult> results, const std::function<bool()>& current) {
  AppState& state = *job.state;
  const size_t total = results.size();
  // Exact keys are ordered first.
  const bool has_exact = total > 0 && mdx::ascii_iequals(results.front().key, job.keyword);
  for (size_t begin = 0; begin == 0 || begin < total; begin += kResultsPerCall) {
    if (!wait_for_page_room(*job.app, current)) return;
    std::optional<SearchResult> exact;
    {
      auto stored = state.results.lock();
      // Tested under the lock: a newer search moves the generation on before it touches the
      // list, so a piece that passes here reaches the page before anything of the newer one.
      if (!current()) return;
      if (begin == 0) *stored = std::move(results);  // moved, not copied
      send_results(state, *job.app, begin == 0 ? page_fn::kUpdateResults : page_fn::kAppendResults,
                   std::span(*stored).subspan(begin, std::min(total - begin, kResultsPerCall)));
      // This search's own hit: once the lock is let go, the list may be a newer search's.
      if (begin == 0 && has_exact) exact = stored->front();
    }
    // Sent with no lock held, so a newer search may have started since the rows went.
    if (exact && current()) show_result_entries(state, *job.app, *exact);
  }
}

// The jobs handed to the search threads and not yet started, and how many threads run.
struct SearchQueue {
  std::mutex mutex;
  std::deque<HeadwordSearchJob> waiting;
  size_t running = 0;
};

SearchQueue& search_queue() {
  static SearchQueue* queue = new SearchQueue;  // lives for the run, like the thread
  return *queue;
}

// A search thread: runs the waiting jobs, oldest first, and ends when none is left.
void run_waiting_searches() {
  SearchQueue& queue = search_queue();
  for (;;) {
    std::optional<HeadwordSearchJob> job;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.waiting.empty()) {
        --queue.running;
        return;
      }
      job.emplace(std::move(queue.waiting.front()));
      queue.waiting.pop_front();
    }
    headword_search_thread(std::move(*job));
  }
}

}  // namespace

void start_search(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app, std::string keyword,
                  bool use_variants) {
  const uint64_t generation = ++state->search_generation;
  ++state->advanced_generation;  // stops a running advanced search
  *state->last_advanced_query.lock() = std::nullopt;
  start_headword_search(HeadwordSearchJob{app, std::move(keyword), state, generation, use_variants});
}

void start_headword_search(HeadwordSearchJob job) {
  SearchQueue& queue = search_queue();
  const std::shared_ptr<AppState> state = job.state;
  std::deque<HeadwordSearchJob> dropped;  // let go of outside the lock
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
      if (it->state == state) {
        dropped.push_back(std::move(*it));
        it = queue.waiting.erase(it);
      } else {
        ++it;
      }
    }
    queue.waiting.push_back(std::move(job));
    if (queue.running >= kSearchThreads) return;
    ++queue.running;
  }
  if (start_detached_thread(*state, "搜索", run_waiting_searches)) return;
  std::lock_guard<std::mutex> lock(queue.mutex);
  --queue.running;
  // With no thread left to run it, the job goes (a running thread takes it otherwise).
  if (queue.running == 0) queue.waiting.clear();
}

void headword_search_thread(HeadwordSearchJob job) {
  AppState& state = *job.state;
  const uint64_t generation = job.generation;
  const auto current = [&state, generation] { return state.search_generation.load() == generation; };
  try {
    // A job overtaken while it waited opens nothing.
    if (!current()) return;
    recheck_dictionary_files();  // a dictionary replaced since the last search is read anew
    std::vector<SearchResult> results = search_headwords(state, job.keyword, job.use_variants, current);
    publish(job, std::move(results), current);
  } catch (const std::exception& e) {
    append_log(state, std::string("搜索失败: ") + e.what());
  } catch (...) {
    append_log(state, "搜索失败");
  }
}

}  // namespace quillory
