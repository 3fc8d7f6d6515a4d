#include "app/core/detached_thread.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "app/core/log.h"

namespace quillory {

std::optional<std::string> spawn_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

TextResult<void> spawn_needed_thread(std::function<void()> work) {
  const std::optional<std::string> refused = spawn_detached(std::move(work));
  if (refused) return Err("failed to spawn thread: " + *refused);
  return {};
}

bool start_detached_thread(AppState& state, std::string_view what, std::function<void()> work) {
  const std::optional<std::string> refused = spawn_detached(std::move(work));
  if (refused) append_log(state, "无法启动" + std::string(what) + "线程: " + *refused);
  return !refused;
}

}  // namespace quillory
