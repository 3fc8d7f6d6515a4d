// The pending-errors command: the page fetches the errors queued for it (app/core/log.h). The
// main page's first fetch in its web process also marks it ready and sends updateUI, so a page
// that starts empty gets the groups from its first call.
//
// Thread safety: both run on the main thread, with no lock of the state held.
#pragma once

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Marks the page ready; the first call in the run sends updateUI first. Answers the whole
// pending queue, emptied, as [[title, message, level]...].
nlohmann::json get_pending_errors(AppState& state, AppHandle& app);

// The shell loads the main page again after its web process was lost: the new page starts as
// empty as the run's first, so its first get_pending_errors sends updateUI again. (A reload
// the page makes itself, F5, keeps the page marked ready.)
void forget_page_ready(AppState& state);

}  // namespace quillory
