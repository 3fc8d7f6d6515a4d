#include "program/app_setup.h"

#include <string>

#include "app/commands/page_updates.h"
#include "app/core/config_store.h"
#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"

namespace quillory {
TextResult<void> setup_app(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                           GlobalLookup* lookup) {
  if (lookup != nullptr) {
    lookup->set_app_handle(LookupApp{app, state});  // a second set-up leaves the first
    TextResult<void> watching = start_global_hotkey_thread(*lookup);
    if (!watching.has_value()) return watching;
  }
  return spawn_needed_thread([state, app] { initial_load_thread(state, app); });
}

void initial_load_thread(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app) {
  for (const std::string& id : group_dict_ids(*state)) {
    TextResult<LoadedDict> loaded = load_dictionary(*state, id);
    if (!loaded.has_value()) push_pending_error(*state, "词典加载失败", id + ": " + loaded.error());
  }
  update_ui(*state, *app);
  // The readers opened here close with this thread's reader cache.
}

}  // namespace quillory
