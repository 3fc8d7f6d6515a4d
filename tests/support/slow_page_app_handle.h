// SlowPageAppHandle: a RecordingAppHandle whose page takes events only when the test says so.
// Every event emitted stays unfinished until take() or take_all(); a producer that waits for
// the page (wait_for_unfinished_below) waits until then, and the test can wait until one does
// after a number of events (wait_until_producer_waits) to act at that moment.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "tests/support/recording_app_handle.h"

namespace quillory {

class SlowPageAppHandle : public RecordingAppHandle {
 public:
  TextResult<void> emit(std::string_view event, std::string_view payload_json) override {
    TextResult<void> sent = RecordingAppHandle::emit(event, payload_json);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent.has_value()) {
      ++unfinished_;
      ++emitted_;
      changed_.notify_all();
    }
    return sent;
  }

  size_t unfinished_events() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return unfinished_;
  }

  bool wait_for_unfinished_below(size_t limit, std::chrono::milliseconds max_wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool below = changed_.wait_for(lock, max_wait, [&] { return unfinished_ < limit; });
    --waiting_;
    return below;
  }

  // The page takes the oldest n unfinished events (all of them, at most).
  void take(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_ -= n < unfinished_ ? n : unfinished_;
    changed_.notify_all();
  }
  void take_all() { take(static_cast<size_t>(-1)); }

  // Waits until `emitted` events have been emitted and a producer waits for the page; false
  // after `patience`.
  bool wait_until_producer_waits(size_t emitted, std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return emitted_ == emitted && waiting_ > 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t unfinished_ = 0;
  size_t emitted_ = 0;
  int waiting_ = 0;
};

}  // namespace quillory
