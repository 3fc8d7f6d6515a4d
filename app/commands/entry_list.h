// The entry list of one search result: the entry URLs of its sources, sent to the page with
// setContent when the user opens the result (the show_entry command) or a search opens its
// exact hit.
//
// Thread safety: every function may be called from any thread. show_entry takes the results
// lock and then the last_advanced_query lock, never both at once, and calls the page with no
// lock held; it must not be called with either lock held. show_result_entries takes only the
// last_advanced_query lock, likewise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// The "&hl=<pattern>" part of entry URLs while the last advanced query is a full-text one with
// a non-empty pattern, else empty. Takes the last_advanced_query lock.
std::string highlight_part(AppState& state);

// The entry URL of the source at `position` of a result, under the dictionary's own origin
// (app/core/mdx_origins.h):
// <dictionary origin>/entry/<dict id>?ifid=dict-iframe-<position>&idx=<idx>&k=<key><highlight>.
std::string entry_url(std::string_view dict_id, size_t position, int64_t idx,
                      std::string_view key, std::string_view highlight);

// setContent([{dict_name, url}...]) for the result at `index` of state.results, one object per
// source; nothing when index is out of range.
void show_entry(AppState& state, AppHandle& app, uint64_t index);

// setContent for that result (a copy taken from state.results), as show_entry sends it.
void show_result_entries(AppState& state, AppHandle& app, const SearchResult& result);

}  // namespace quillory
