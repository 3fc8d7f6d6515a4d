#include "app/commands/entry_list.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/percent_encoding.h"
#include "app/core/mdx_origins.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/reader_cache.h"

namespace quillory {

std::string highlight_part(AppState& state) {
  std::optional<AdvancedQuery> query = *state.last_advanced_query.lock();
  if (!query || query->scope != "fulltext" || query->pattern.empty()) return std::string();
  return "&hl=" + percent_encode(query->pattern);
}

std::string entry_url(std::string_view dict_id, size_t position, int64_t idx,
                      std::string_view key, std::string_view highlight) {
  std::string url = dictionary_origin(dict_id);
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
  show_result_entries(state, app, result);
}

void show_result_entries(AppState& state, AppHandle& app, const SearchResult& result) {
  recheck_dictionary_files();  // the frames' requests read a dictionary replaced on disk anew
  const std::string highlight = highlight_part(state);
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < result.sources.size(); ++i) {
    const ResultSource& source = result.sources[i];
    entries.push_back({{"dict_name", source.dict_name},
                       {"url", entry_url(source.dict_id, i, source.idx, result.key, highlight)}});
  }
  call_js(app, page_fn::kSetContent, nlohmann::json::array({std::move(entries)}));
}

}  // namespace quillory
