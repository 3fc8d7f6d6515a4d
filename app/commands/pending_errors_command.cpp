#include "app/commands/pending_errors_command.h"

#include "app/commands/page_updates.h"
#include "app/core/log.h"

namespace quillory {

using nlohmann::json;

json get_pending_errors(AppState& state, AppHandle& app) {
  if (!state.ui_ready.exchange(true)) update_ui(state, app);
  json errors = json::array();
  for (const PendingError& error : take_pending_errors(state)) errors.push_back(error);
  return errors;
}

void forget_page_ready(AppState& state) { state.ui_ready = false; }

}  // namespace quillory
