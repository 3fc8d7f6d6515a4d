// The set-up step of the running shell and the start-up loading of the current group, with the
// process-wide handle of the running application.
//
// setup_app runs once, on the main thread, while the shell is built: it sets app_handle, starts
// the hotkey thread (the one place it is started) and starts the loading thread, which opens
// the current group's dictionaries, queues an error for each that fails and then updates the
// page.
//
// Thread safety: app_handle() may be read from any thread; it is set once, by setup_app.
// initial_load_thread runs on its own thread with its own (empty) reader cache.
#pragma once

#include <memory>

#include "app/main/app_handle.h"
#include "app/state/app_state.h"
#include "app/utils/text_result.h"

namespace quillory {

// The handle of the running application, or null before setup_app. Used by the threads of the
// double-Ctrl look-up, which have no command to hand them one.
std::shared_ptr<AppHandle> app_handle();

// Steps of the set-up: app_handle (when not set yet), the hotkey thread, the loading thread.
// Ends the process with "failed to spawn thread" when a thread cannot be started.
TextResult<void> setup_app(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state);

// Opens every dictionary of the current group in list order; each failure becomes the pending
// error "词典加载失败" with "<id>: <error>"; then sends updateUI.
void initial_load_thread(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state);

}  // namespace quillory
