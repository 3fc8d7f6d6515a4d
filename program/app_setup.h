// The set-up step of the running shell and the start-up loading of the current group.
//
// setup_app runs once, on the main thread, while the shell is built: it hands the application
// to the double-Ctrl look-up (its once-settable app handle), starts the hotkey thread (the one
// place it is started) and then the loading thread, which opens the current group's
// dictionaries, queues an error for each that fails and updates the page.
//
// Thread safety: setup_app runs on the main thread; initial_load_thread runs on its own thread
// with its own (empty) reader cache.
#pragma once

#include <memory>

#include "app/base/text_result.h"
#include "app/core/app_handle.h"
#include "app/lookup/global_lookup.h"
#include "app/state/app_state.h"

namespace quillory {

// Steps of the set-up: the look-up's app handle (when not set yet) and its hotkey thread (both
// skipped without a look-up), then the loading thread. Errors: "failed to spawn thread:
// <reason>" when a thread cannot be started (the shell then fails to start with it).
TextResult<void> setup_app(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                           GlobalLookup* lookup);

// Opens every dictionary of the current group in list order; each failure becomes the pending
// error "词典加载失败" with "<id>: <error>"; then sends updateUI.
void initial_load_thread(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app);

}  // namespace quillory
