// MdxRequestPool: serves the mdx scheme's requests (app/server/mdx_scheme_server.h) on a few
// worker threads of its own, so that reading a dictionary (an entry's record, a large picture or
// sound, a reader's first open, the key-order check of its first miss) never holds up the
// thread that handed the request over (the window's), and the frames of a group's dictionaries
// load side by side.
//
//   MdxRequestPool pool(state);
//   pool.serve(uri, respond);   // returns at once; respond is called on a worker
//
// Every worker keeps its own reader cache (app/dict/reader_cache.h: two open readers and more
// within the workers' shared budget), so a request that names a dictionary goes to a worker
// that has it open or has a request for it queued, and otherwise to the least busy worker,
// preferring one with room in its cache: the dictionaries of a group spread over the workers
// while the requests of one dictionary reuse its reader. A request that names none (/static/:
// the entry pages' own style sheets and scripts) goes to a worker of its own, so that it never
// waits behind the entry pages of a group's dictionaries. A request whose responder says the
// webview gave it up is dropped before it is served.
//
// Thread safety: serve may be called from any thread; responders are called on the workers.
// The destructor lets each worker finish the request it is serving and drops the queued ones
// unanswered (their responders are destroyed); it must not run on a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/scheme_response.h"
#include "app/server/mdx_request.h"
#include "app/state/app_state.h"

namespace quillory {

class MdxRequestPool {
 public:
  static constexpr size_t kDefaultWorkers = 4;

  explicit MdxRequestPool(std::shared_ptr<AppState> state, size_t workers = kDefaultWorkers);
  ~MdxRequestPool();
  MdxRequestPool(const MdxRequestPool&) = delete;
  MdxRequestPool& operator=(const MdxRequestPool&) = delete;

  // Queues the request; its response goes to respond, on a worker.
  void serve(std::string_view uri, SchemeResponder respond);

  // The workers for requests that read a dictionary (one more serves the others).
  size_t worker_count() const { return dictionary_workers_; }

 private:
  struct Job {
    MdxRequest request;  // its dict_id: the dictionary the request reads, empty when none
    SchemeResponder respond;
  };
  struct Worker {
    std::deque<Job> queue;
    std::string serving;                // the dictionary of the request being served, if any
    bool busy = false;
    std::vector<std::string> open_ids;  // what its reader cache held after its last request
    std::condition_variable wake;
    std::thread thread;
  };

  // The worker for a request of the dictionary (empty: none). Called with mutex_ held.
  Worker& choose_worker(const std::string& dict_id);
  void run(Worker& worker);

  std::shared_ptr<AppState> state_;
  std::mutex mutex_;
  bool stopping_ = false;
  size_t dictionary_workers_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;  // the dictionaries' first, the page files' last
};

}  // namespace quillory
