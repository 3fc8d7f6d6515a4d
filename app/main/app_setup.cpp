#include "app/main/app_setup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/dict/reader_cache.h"
#include "app/main/config.h"
#include "app/main/log.h"
#include "app/main/page_bridge.h"

namespace quillory {
namespace {

// Starts a detached thread with the default stack; the program cannot go on without it.
template <typename Body>
void spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace

TextResult<void> setup_app(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state,
                           GlobalLookup* lookup) {
  if (lookup != nullptr) {
    lookup->set_app_handle(LookupApp{app, state});  // a second set-up leaves the first
    start_global_hotkey_thread(*lookup);
  }
  spawn_detached([app, state] { initial_load_thread(app, state); });
  return {};
}

void initial_load_thread(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state) {
  for (const std::string& id : group_dict_ids(*state)) {
    TextResult<LoadedDict> loaded = load_dictionary(*state, id);
    if (!loaded.has_value()) push_pending_error(*state, "词典加载失败", id + ": " + loaded.error());
  }
  update_ui(*state, *app);
  // The readers opened here close with this thread's reader cache.
}

}  // namespace quillory
