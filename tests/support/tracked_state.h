// TrackedState: an AppState for tests that hands commands a pointer whose last release it can
// wait for. Every thread a command starts holds the state it was handed until its work ends,
// so wait_for_threads() returns once all of them are done, with no sleeping or polling. The
// test's own reference (get(), operator->) stays valid throughout.
//
// Thread safety: shared() is copied by the threads; wait_for_threads() belongs to the test's
// thread, which must not be holding a handed copy of its own at that moment.
#pragma once

#include <future>
#include <memory>
#include <utility>

#include "app/state/app_state.h"

namespace quillory {

class TrackedState {
 public:
  explicit TrackedState(std::shared_ptr<AppState> state) : owner_(std::move(state)) { arm(); }
  TrackedState(const TrackedState&) = delete;
  TrackedState& operator=(const TrackedState&) = delete;
  ~TrackedState() { wait_for_threads(); }

  // The pointer to hand to commands.
  const std::shared_ptr<AppState>& shared() const { return handed_; }
  AppState& operator*() const { return *owner_; }
  AppState* operator->() const { return owner_.get(); }

  // Lets go of the handed pointer and waits until no thread holds a copy of it; then hands out
  // a fresh one.
  void wait_for_threads() {
    handed_.reset();
    released_.wait();
    arm();
  }

 private:
  void arm() {
    // The promise belongs to the deleter, which outlives the signal: the waiter may return
    // before set_value has.
    auto released = std::make_shared<std::promise<void>>();
    released_ = released->get_future();
    handed_ = std::shared_ptr<AppState>(owner_.get(), [owner = owner_, released](AppState*) {
      released->set_value();
    });
  }

  std::shared_ptr<AppState> owner_;
  std::shared_ptr<AppState> handed_;
  std::future<void> released_;
};

}  // namespace quillory
