// The page bridge: the one channel from the backend to the main page (the js_call event,
// whose payload names a global page function and its arguments), the two group-list updates
// shared by several commands, and the entry list of one search result with its entry URLs.
//
// Arguments are nlohmann::json values; their objects are sorted maps, so members come out in
// byte order of their keys. Only the JsCall wrapper has a fixed order: fn, then args.
//
// Thread safety: every function may be called from any thread. update_ui and
// render_group_view hold the config lock only while they copy; show_entry takes the results
// lock and then the last_advanced_query lock, never both at once. No page call is made with a
// lock held; none of these may be called with the config, results or last_advanced_query lock
// held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/page_functions.h"
#include "app/state/app_state.h"
#include "app/base/percent_encoding.h"

namespace quillory {

inline constexpr char kJsCallEvent[] = "js_call";

// The payload of the js_call event.
struct JsCall {
  std::string fn;       // a global function of the main page
  nlohmann::json args;  // an array: the arguments in calling order

  // Compact JSON, {"fn":...,"args":[...]}, non-ASCII written as UTF-8; malformed UTF-8 in a
  // text becomes U+FFFD.
  std::string to_json_text() const;
};

// Emits js_call with fn and args (a JSON array; null is sent as [], any other value as a
// one-element array).
// A failed emission is dropped: the caller never learns whether the page got the call.
void call_js(AppHandle& app, std::string_view fn, nlohmann::json args);

// updateUI({current, groups: [{name}...]}).
void update_ui(AppState& state, AppHandle& app);

// renderGroupView(dictionaries [{id, name, status}], groups [{dicts: [{id, name}], name}],
// current group name). status is "active" for the current group's ids, else "excluded" for
// excluded ones, else "none".
void render_group_view(AppState& state, AppHandle& app);

// The "&hl=<pattern>" part of entry URLs while the last advanced query is a full-text one with
// a non-empty pattern, else empty. Takes the last_advanced_query lock.
std::string highlight_part(AppState& state);

// The entry URL of the source at `position` of a result:
// <protocol base>/entry/<dict id>?ifid=dict-iframe-<position>&idx=<idx>&k=<key><highlight>.
std::string entry_url(std::string_view dict_id, size_t position, int64_t idx,
                      std::string_view key, std::string_view highlight);

// setContent([{dict_name, url}...]) for the result at `index` of state.results, one object per
// source; nothing when index is out of range.
void show_entry(AppState& state, AppHandle& app, uint64_t index);

}  // namespace quillory
