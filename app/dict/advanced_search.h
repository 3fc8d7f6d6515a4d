// The advanced search: a user's regular expression over the headwords or over the plain text
// of every entry of the ticked dictionaries, one worker thread per dictionary, hits streamed
// to the page in batches and cancelled by the advanced generation.
//
// Thread safety: advanced_search runs on the main thread and returns at once; its workers
// run on their own threads and share one job.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// The command: checks the request, starts the workers and answers the response object
// ({ok: false, error} on refusal; {expanded, ok: true, total} once started).
nlohmann::json advanced_search(const std::string& pattern, const std::string& scope,
                               bool use_variants, const std::vector<std::string>& dict_ids,
                               const std::shared_ptr<AppHandle>& app,
                               const std::shared_ptr<AppState>& state);

}  // namespace quillory
