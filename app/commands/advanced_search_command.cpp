#include "app/commands/advanced_search_command.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "app/base/regex.h"
#include "app/commands/command_failure.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/reader_cache.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace quillory {

using nlohmann::json;

AdvancedSearchOutput advanced_search_page_output(std::shared_ptr<AppHandle> app) {
  AdvancedSearchOutput output;
  output.rows = [app](const std::vector<AdvancedHit>& batch) {
    json rows = json::array();
    for (const AdvancedHit& hit : batch) rows.push_back(json{{"key", hit.key}});
    call_js(*app, page_fn::kAppendAdvancedResults, json::array({std::move(rows)}));
  };
  output.progress = [app](uint64_t done, uint64_t total, uint64_t hits) {
    call_js(*app, page_fn::kUpdateAdvancedStatus, json::array({done, total, hits}));
  };
  output.has_room = [app] { return page_has_room(*app); };
  output.wait_for_room = [app](const std::function<bool()>& wanted) { return wait_for_page_room(*app, wanted); };
  return output;
}

json advanced_search(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                     const std::string& pattern, const std::string& scope, bool use_variants,
                     const std::vector<std::string>& dict_ids) {
  const std::string trimmed(text::trim_unicode_whitespace(pattern));
  if (trimmed.empty()) return command_failure("请输入搜索表达式");
  if (scope != kEntryScope && scope != kFulltextScope) return command_failure("未知的搜索范围");
  std::vector<std::string> ids;
  ids.reserve(dict_ids.size());
  for (const std::string& id : dict_ids) {
    std::string absolute = os::absolute_path(id);
    if (!absolute.empty()) ids.push_back(std::move(absolute));
  }
  if (ids.empty()) return command_failure("请至少勾选一本词典");

  std::string expanded = trimmed;
  if (use_variants) {
    // Widened under the table's read lock instead of on a copy of the whole table.
    auto variants = state->variants.read();
    expanded = expand_variant_classes(trimmed, *variants);
  }
  RegexOptions options;
  options.caseless = true;
  RegexResult<Regex> compiled = Regex::compile(expanded, options);
  if (!compiled.has_value()) return command_failure("正则表达式无效：" + compiled.error().describe());

  // Every running search stops: older advanced workers at their next entry, a headword search
  // before it publishes.
  const uint64_t generation = ++state->advanced_generation;
  ++state->search_generation;
  {
    // The last list goes with its storage (clear() would keep room for all its rows), freed
    // once the lock is let go.
    std::vector<SearchResult> replaced;
    state->results.lock()->swap(replaced);
  }
  *state->last_advanced_query.lock() = AdvancedQuery{expanded, scope};
  call_js(*app, page_fn::kClearAdvancedResults, json::array({expanded}));

  auto job = std::make_shared<AdvancedSearchJob>(advanced_search_page_output(app), scope, state,
                                                 std::move(compiled).value(), generation, ids.size());
  for (const std::string& id : ids) start_advanced_search_worker(id, job);
  return json{{"expanded", std::move(expanded)}, {"ok", true}, {"total", ids.size()}};
}

json cancel_advanced_search(AppState& state, AppHandle& app) {
  ++state.advanced_generation;
  call_js(app, page_fn::kFinishAdvancedStatus, json::array());
  return json{{"ok", true}};
}

}  // namespace quillory
