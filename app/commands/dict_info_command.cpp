#include "app/commands/dict_info_command.h"

#include <nlohmann/json.hpp>

#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/dict_info.h"
#include "app/dict/reader_cache.h"
#include "platform/os/paths.h"

namespace quillory {

void get_dict_info(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                   const std::string& dict_id) {
  start_detached_thread(*state, "词典信息",
                        [state, app, dict_id] { dict_info_thread(state, app, dict_id); });
}

void dict_info_thread(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                      const std::string& dict_id) {
  show_dict_info(state, app, dict_id);
}

void show_dict_info(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                    const std::string& dict_id) {
  const std::string path = os::absolute_path(dict_id);
  const std::string display = dict_display_name(*state, path);
  const DictInfo info = read_dict_info(path);
  if (info.open_error) {
    push_pending_error(*state, "读取词典信息失败", display + "：" + *info.open_error);
  }
  call_js(*app, page_fn::kShowDictInfoModal,
          nlohmann::json::array({display, render_dict_info_html(info)}));
}

}  // namespace quillory
