#include "app/server/mdx_request_pool.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/dict/reader_cache.h"
#include "app/server/mdx_scheme_server.h"

namespace quillory {
namespace {

bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

MdxRequestPool::MdxRequestPool(std::shared_ptr<AppState> state, size_t workers) : state_(std::move(state)) {
  dictionary_workers_ = std::max<size_t>(workers, 1);
  // One more, the last, for the requests that read no dictionary.
  for (size_t i = 0; i <= dictionary_workers_; ++i) workers_.push_back(std::make_unique<Worker>());
  // Started once every worker exists: choose_worker may look at all of them at once.
  for (const std::unique_ptr<Worker>& worker : workers_) {
    worker->thread = std::thread([this, w = worker.get()] { run(*w); });
  }
}

MdxRequestPool::~MdxRequestPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_all();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
}

void MdxRequestPool::serve(std::string_view uri, SchemeResponder respond) {
  Job job{MdxRequest::parse(uri), std::move(respond)};
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;  // the job (its responder) goes after the lock
  Worker& worker = choose_worker(job.request.dict_id);
  worker.queue.push_back(std::move(job));
  lock.unlock();
  worker.wake.notify_one();
}

MdxRequestPool::Worker& MdxRequestPool::choose_worker(const std::string& dict_id) {
  // The page files never wait behind a dictionary's open or record.
  if (dict_id.empty()) return *workers_.back();
  auto load = [](const Worker& w) { return w.queue.size() + (w.busy ? 1 : 0); };
  const auto dictionary_workers = std::span(workers_).first(dictionary_workers_);
  Worker* chosen = nullptr;
  {
    // Where its reader is open or is about to be.
    for (const std::unique_ptr<Worker>& w : dictionary_workers) {
      const bool has_it = w->serving == dict_id || holds(w->open_ids, dict_id) ||
                          std::any_of(w->queue.begin(), w->queue.end(),
                                      [&](const Job& job) { return job.request.dict_id == dict_id; });
      if (has_it && (chosen == nullptr || load(*w) < load(*chosen))) chosen = w.get();
    }
    if (chosen != nullptr) return *chosen;
  }
  // The least busy; of those, one whose cache need not close a reader for it.
  for (const std::unique_ptr<Worker>& w : dictionary_workers) {
    if (chosen == nullptr || load(*w) < load(*chosen) ||
        (load(*w) == load(*chosen) && w->open_ids.size() < chosen->open_ids.size())) {
      chosen = w.get();
    }
  }
  return *chosen;
}

void MdxRequestPool::run(Worker& worker) {
  thread_reader_cache().share_budget(&worker_reader_budget());
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      worker.wake.wait(lock, [&] { return stopping_ || !worker.queue.empty(); });
      if (stopping_) return;
      job = std::move(worker.queue.front());
      worker.queue.pop_front();
      worker.busy = true;
      worker.serving = job.request.dict_id;
    }
    if (!job.respond.given_up()) serve_mdx_request(state_, job.request, job.respond);
    job.respond = SchemeResponder();

    // Only this thread changes its cache and open_ids, so they are read here without the lock.
    const ReaderCache& cache = thread_reader_cache();
    std::vector<std::string> open;
    for (const std::string& id : worker.open_ids) {
      if (cache.contains(id)) open.push_back(id);
    }
    const std::string& id = job.request.dict_id;
    if (!id.empty() && !holds(open, id) && cache.contains(id)) open.push_back(id);
    std::lock_guard<std::mutex> lock(mutex_);
    worker.busy = false;
    worker.serving.clear();
    worker.open_ids = std::move(open);
  }
}

}  // namespace quillory
