#include "app/main/detached_thread.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "app/main/log.h"

namespace quillory {

bool start_detached_thread(AppState& state, std::string_view what, std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::exception& e) {
    append_log(state, "无法启动" + std::string(what) + "线程: " + e.what());
    return false;
  }
}

}  // namespace quillory
