// The mdx scheme's three routes, each answering one parsed request (app/server/mdx_request.h)
// with the response policy's answers (app/server/mdx_response_policy.h), and the pieces of
// their rules. What each route serves and refuses is said in app/server/mdx_scheme_server.h.
//
// Thread safety: the routes may run on several threads at once, as handle_mdx_request does
// (the locks they take are listed there); the other functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/app_config.h"
#include "app/core/scheme_response.h"
#include "app/server/mdx_request.h"
#include "app/state/app_state.h"

namespace quillory {

// Served as /static/custom.css when the user's file cannot be read.
inline constexpr char kCustomCssFallback[] = "/* 将 custom.css 放在 exe 同目录即可覆盖词典字体 */";

// /static/<name>: a built-in page file or the user's custom.css, on the protocol base's host only.
SchemeResponse static_route(AppState& state, const MdxRequest& request);

// /entry/<id>?idx=&k=&ifid=: the entry page of one record of a known dictionary, on its host.
SchemeResponse entry_route(AppState& state, const MdxRequest& request);

// /mdd/<id>/<path>: a resource from the dictionary's .mdd files, else from its folder.
SchemeResponse resource_route(AppState& state, const MdxRequest& request);

// The value as a signed 64-bit decimal (optional sign, one or more ASCII digits, in range),
// else -1.
int64_t parse_entry_index(std::string_view text);

// The bytes of a built-in page file served under /static/ (every file of the asset table,
// shell_config/page_asset_table.h, the main page's joined app.js and style.css included, but
// index.html and deskhost-bridge.js), decompressed, or none for any other name.
std::optional<std::string> builtin_static_file(std::string_view name);

// Whether the configuration knows the dictionary id: in all_dicts or in any group's list.
bool is_known_dictionary(const AppConfig& config, std::string_view id);

// The ten resource-file keys tried for a resource path (decoded twice), in order, with
// repeats removed: for base A (the path without leading '/', '\' made '/') and then base B
// (the same without leading '/' after '\' is made '/', Unicode lower-cased): the base, "/" and
// the base, then the base with '/' made '\' alone, after "\" and after "/".
std::vector<std::string> resource_candidate_paths(std::string_view resource_path);

}  // namespace quillory
