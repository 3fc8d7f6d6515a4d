#include "app/main/app_setup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/dict/reader_cache.h"
#include "app/main/config.h"
#include "app/main/log.h"
#include "app/main/page_bridge.h"

namespace quillory {
namespace {

std::mutex app_handle_mutex;
std::shared_ptr<AppHandle> app_handle_value;  // set once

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

std::shared_ptr<AppHandle> app_handle() {
  std::lock_guard<std::mutex> lock(app_handle_mutex);
  return app_handle_value;
}

TextResult<void> setup_app(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state) {
  {
    std::lock_guard<std::mutex> lock(app_handle_mutex);
    if (!app_handle_value) app_handle_value = app;
  }
  // The hotkey thread "quillory-global-hotkey" (the double-Ctrl look-up) is started here, before
  // the loading thread, once the look-up exists.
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
