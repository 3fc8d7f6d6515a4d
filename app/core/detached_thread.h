// Work threads of the backend: detached, unnamed, with the default stack, each ending with
// its work. Nothing joins them; they hold what they need (the state, the handle) themselves.
//
// Thread safety: may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/text_result.h"
#include "app/state/app_state.h"

namespace quillory {

// Runs work on a new detached thread. None when it started, else why the system refused the
// thread (or memory ran out starting it); the work then never runs.
std::optional<std::string> spawn_detached(std::function<void()> work);

// spawn_detached for a thread the program cannot go on without: when it cannot be started,
// the error "failed to spawn thread: <reason>", for the caller to end the program with.
TextResult<void> spawn_needed_thread(std::function<void()> work);

// Runs work on a new detached thread. When the system refuses the thread (or memory runs
// out starting it), the failure is logged as "无法启动<what>线程: <reason>" and false returned;
// the work then never runs.
bool start_detached_thread(AppState& state, std::string_view what, std::function<void()> work);

}  // namespace quillory
