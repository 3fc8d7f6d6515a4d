#include "app/commands/page_updates.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/reader_cache.h"

namespace quillory {
namespace {

using nlohmann::json;

bool contains_id(const std::vector<std::string>& ids, const std::string& id) {
  for (const std::string& candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

void update_ui(AppState& state, AppHandle& app) {
  json groups = json::array();
  std::string current;
  {
    auto config = state.config.lock();
    for (const GroupMap::Entry& group : config->groups) groups.push_back({{"name", group.first}});
    current = config->current_group;
  }
  json argument = {{"current", std::move(current)}, {"groups", std::move(groups)}};
  call_js(app, page_fn::kUpdateUi, json::array({std::move(argument)}));
}

void render_group_view(AppState& state, AppHandle& app) {
  json dicts = json::array();
  json groups = json::array();
  std::string current;
  {
    auto config = state.config.lock();
    const std::vector<std::string>* found = config->groups.find(config->current_group);
    const std::vector<std::string> active = found ? *found : std::vector<std::string>();
    for (const DictMeta& meta : config->all_dicts) {
      const char* status = contains_id(active, meta.id)            ? "active"
                           : contains_id(config->excluded, meta.id) ? "excluded"
                                                                    : "none";
      dicts.push_back({{"id", meta.id}, {"name", meta.name}, {"status", status}});
    }
    for (const GroupMap::Entry& group : config->groups) {
      json members = json::array();
      for (const std::string& id : group.second) {
        // The lock is already held: the display name reads this configuration directly.
        members.push_back({{"id", id}, {"name", dict_display_name(*config, id)}});
      }
      groups.push_back({{"dicts", std::move(members)}, {"name", group.first}});
    }
    current = config->current_group;
  }
  call_js(app, page_fn::kRenderGroupView,
          json::array({std::move(dicts), std::move(groups), std::move(current)}));
}

}  // namespace quillory
