#include "app/core/config_store.h"

#include <filesystem>
#include <mutex>

#include "app/base/text_result.h"
#include "app/config/config_file.h"
#include "app/core/log.h"
#include "platform/os/files.h"

namespace quillory {

void save_config(AppState& state) {
  // One save at a time, each taking its snapshot once it may write: the file that stays is
  // then the newest configuration, never an older snapshot written last by a slower thread.
  static std::mutex save_mutex;
  std::lock_guard<std::mutex> saving(save_mutex);
  AppConfig snapshot = *state.config.lock();
  std::filesystem::path path = state.base_dir / kConfigFileName;
  TextResult<std::string> text = serialize_config(snapshot);
  if (!text.has_value()) {
    push_pending_error(state, "保存配置失败", "序列化失败：" + text.error());
    return;
  }
  if (os::OsResult<void> written = os::replace_file_atomically(path, *text); !written) {
    push_pending_error(state, "保存配置失败", "写入 " + path.string() + " 失败：" + written.error().text());
  }
}

std::vector<std::string> group_dict_ids(AppState& state) {
  auto config = state.config.lock();
  const std::vector<std::string>* ids = config->groups.find(config->current_group);
  return ids != nullptr ? *ids : std::vector<std::string>{};
}

}  // namespace quillory
