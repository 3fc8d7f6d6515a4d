#include "app/commands/group_commands.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/command_failure.h"
#include "app/commands/page_updates.h"
#include "app/config/config_file.h"
#include "app/core/config_store.h"
#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

using nlohmann::json;

constexpr char kFullWidthColon[] = "\xEF\xBC\x9A";  // U+FF1A

void append_once(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Both run with the config lock released.
void save_and_show_group_view(AppState& state, AppHandle& app) {
  save_config(state);
  render_group_view(state, app);
}

void save_and_show_everything(AppState& state, AppHandle& app) {
  save_config(state);
  update_ui(state, app);
  render_group_view(state, app);
}

}  // namespace

void switch_group(const std::shared_ptr<AppState>& state, AppHandle& app, const std::string& name) {
  state->config.lock()->current_group = name;
  save_and_show_everything(*state, app);
  start_detached_thread(*state, "分组加载", [state] { switch_group_load_thread(state); });
}

void switch_group_load_thread(const std::shared_ptr<AppState>& state) {
  for (const std::string& id : group_dict_ids(*state)) {
    TextResult<LoadedDict> loaded = load_dictionary(*state, id);
    if (!loaded.has_value()) {
      push_pending_error(*state, "切换分组时词典加载失败", id + kFullWidthColon + loaded.error());
    }
  }
}

json add_group(AppState& state, AppHandle& app, std::string_view name) {
  const std::string trimmed(text::trim_unicode_whitespace(name));
  if (trimmed.empty()) return command_failure("分组名称不能为空");
  {
    auto config = state.config.lock();
    if (config->groups.contains(trimmed)) return command_failure("分组已存在" + std::string(kFullWidthColon) + trimmed);
    config->groups.insert_or_assign(trimmed, {});
  }
  save_and_show_everything(state, app);
  return json{{"name", trimmed}, {"ok", true}};
}

void delete_group(AppState& state, AppHandle& app) {
  {
    auto config = state.config.lock();
    config->groups.erase(config->current_group);
    config->current_group.clear();
    if (config->groups.empty()) {
      config->groups.insert_or_assign(kDefaultGroupName, {});
      config->current_group = kDefaultGroupName;
      // Queued with the configuration still locked: config, then log, then pending errors.
      push_pending_error(state, "分组已全部删除", "已自动重建「默认分组」，词典需要重新添加到分组中");
    }
  }
  save_and_show_everything(state, app);
}

json add_dict_to_group(AppState& state, AppHandle& app, std::string_view dict_id) {
  const std::string id = os::absolute_path(dict_id);
  TextResult<LoadedDict> loaded = load_dictionary(state, id);
  if (!loaded.has_value()) {
    push_pending_error(state, "添加词典到分组失败", id + kFullWidthColon + loaded.error());
    return command_failure(std::move(loaded).error());
  }
  {
    auto config = state.config.lock();
    std::vector<std::string>* group = config->groups.find(config->current_group);
    if (group == nullptr) {
      if (config->groups.empty()) return command_failure("请先新建一个分组");
      config->current_group = config->groups.front().first;
      group = config->groups.find(config->current_group);
    }
    append_once(*group, id);
    std::erase(config->excluded, id);
  }
  save_and_show_group_view(state, app);
  return json{{"ok", true}};
}

void remove_dict_from_group(AppState& state, AppHandle& app, std::string_view dict_id) {
  const std::string id = os::absolute_path(dict_id);
  {
    auto config = state.config.lock();
    if (std::vector<std::string>* group = config->groups.find(config->current_group)) std::erase(*group, id);
  }
  save_and_show_group_view(state, app);
}

void exclude_dict(AppState& state, AppHandle& app, std::string_view dict_id) {
  const std::string id = os::absolute_path(dict_id);
  {
    auto config = state.config.lock();
    for (GroupMap::Entry& group : config->groups) std::erase(group.second, id);
    append_once(config->excluded, id);
  }
  save_and_show_group_view(state, app);
}

void reload_excluded_dict(AppState& state, AppHandle& app, std::string_view dict_id) {
  const std::string id = os::absolute_path(dict_id);
  TextResult<LoadedDict> loaded = load_dictionary(state, id);
  if (!loaded.has_value()) push_pending_error(state, "恢复词典失败", loaded.error());
  std::erase(state.config.lock()->excluded, id);
  save_and_show_group_view(state, app);
}

void move_dict(AppState& state, AppHandle& app, std::string_view dict_id, std::string_view action) {
  const std::string id = os::absolute_path(dict_id);
  {
    auto config = state.config.lock();
    std::vector<std::string>* group = config->groups.find(config->current_group);
    auto found = group ? std::find(group->begin(), group->end(), id) : std::vector<std::string>::iterator();
    if (group != nullptr && found != group->end()) {
      if (action == "up") {
        if (found != group->begin()) std::iter_swap(found - 1, found);
      } else if (action == "down") {
        if (found + 1 != group->end()) std::iter_swap(found, found + 1);
      } else if (action == "top") {
        std::rotate(group->begin(), found, found + 1);
      } else if (action == "bottom") {
        std::rotate(found, found + 1, group->end());
      }
    }
  }
  save_and_show_group_view(state, app);
}

json get_advanced_search_dicts(AppState& state) {
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::string> names;
  {
    auto config = state.config.lock();
    if (const std::vector<std::string>* group = config->groups.find(config->current_group)) ids = *group;
    for (const DictMeta& meta : config->all_dicts) names[meta.id] = meta.name;  // a later one wins
  }
  json dicts = json::array();
  for (const std::string& id : ids) {
    if (!os::path_exists(id)) continue;
    auto named = names.find(id);
    dicts.push_back({{"id", id}, {"name", named != names.end() ? named->second : dict_display_name(state, id)}});
  }
  return dicts;
}

}  // namespace quillory
