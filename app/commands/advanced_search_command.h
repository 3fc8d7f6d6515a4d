// The advanced-search command: checks the request, compiles the pattern (widened by variant
// characters when asked), moves both generations on, empties the result list here and in the
// page and starts one worker per dictionary (app/dict/advanced_search.h); it answers at once.
// The workers' hits and progress reach the page through advanced_search_page_output:
// appendAdvancedResults with each batch, updateAdvancedStatus with each progress report. Its
// cancel command stops the running search.
//
// Thread safety: advanced_search and cancel_advanced_search run on the main thread and return
// at once; the output's members run on the workers' threads (the rows under the results lock).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/dict/advanced_search.h"
#include "app/state/app_state.h"

namespace quillory {

// The command: checks the request in order ("请输入搜索表达式" for a blank pattern, "未知的搜索
// 范围" for a scope other than "entry" and "fulltext", "请至少勾选一本词典" when no id is left,
// "正则表达式无效：<error>" when the pattern does not compile; a refusal changes nothing), then
// starts one worker per id (made absolute, kept in order, duplicates kept). Answers {error,
// ok: false} or {expanded: <the pattern compiled>, ok: true, total: <number of workers>}.
nlohmann::json advanced_search(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                               const std::string& pattern, const std::string& scope, bool use_variants,
                               const std::vector<std::string>& dict_ids);

// Raises advanced_generation (a running advanced search stops), sends finishAdvancedStatus
// and answers {ok: true}.
nlohmann::json cancel_advanced_search(AppState& state, AppHandle& app);

// The output that shows a search on the page: each batch as appendAdvancedResults([{key}...]),
// each progress report as updateAdvancedStatus(done, total, hits); it has room while the page
// keeps up with its calls (page_has_room). It holds the handle until the last worker lets the
// job go.
AdvancedSearchOutput advanced_search_page_output(std::shared_ptr<AppHandle> app);

}  // namespace quillory
