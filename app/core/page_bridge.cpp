#include "app/core/page_bridge.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"

namespace quillory {
namespace {

using nlohmann::json;

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool contains_id(const std::vector<std::string>& ids, const std::string& id) {
  for (const std::string& candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

std::string JsCall::to_json_text() const {
  std::string out = "{\"fn\":";
  out += dump_compact(json(fn));
  out += ",\"args\":";
  // An array is written as it is: a conditional expression here would copy the whole tree.
  if (args.is_array()) {
    out += dump_compact(args);
  } else {
    out += dump_compact(args.is_null() ? json::array() : json::array({args}));
  }
  out += '}';
  return out;
}

void call_js(AppHandle& app, std::string_view fn, json args) {
  std::string payload;
  try {
    JsCall call{std::string(fn), std::move(args)};
    payload = call.to_json_text();
  } catch (...) {
    return;  // only allocation can fail here; the call is dropped like a failed emission
  }
  (void)app.emit(kJsCallEvent, payload);
}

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

std::string highlight_part(AppState& state) {
  std::optional<AdvancedQuery> query = *state.last_advanced_query.lock();
  if (!query || query->scope != "fulltext" || query->pattern.empty()) return std::string();
  return "&hl=" + percent_encode(query->pattern);
}

std::string entry_url(std::string_view dict_id, size_t position, int64_t idx,
                      std::string_view key, std::string_view highlight) {
  std::string url(kProtocolBase);
  url += "/entry/";
  url += percent_encode(dict_id);
  url += "?ifid=dict-iframe-";
  url += std::to_string(position);
  url += "&idx=";
  url += std::to_string(idx);
  url += "&k=";
  url += percent_encode(key);
  url += highlight;
  return url;
}

void show_entry(AppState& state, AppHandle& app, uint64_t index) {
  SearchResult result;
  {
    auto results = state.results.lock();
    if (index >= results->size()) return;
    result = (*results)[static_cast<size_t>(index)];
  }
  const std::string highlight = highlight_part(state);
  json entries = json::array();
  for (size_t i = 0; i < result.sources.size(); ++i) {
    const ResultSource& source = result.sources[i];
    entries.push_back({{"dict_name", source.dict_name},
                       {"url", entry_url(source.dict_id, i, source.idx, result.key, highlight)}});
  }
  call_js(app, page_fn::kSetContent, json::array({std::move(entries)}));
}

}  // namespace quillory
