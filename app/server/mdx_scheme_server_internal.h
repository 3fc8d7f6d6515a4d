// The mdx scheme server's route helpers, apart from its face (app/server/mdx_scheme_server.h) so
// the shell sees only the request entry points; the server and its tests use these.
//
// Thread safety: the functions are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/mdx_scheme_server.h"
#include "app/config/app_config.h"

namespace quillory {

// Served as /static/custom.css when the user's file cannot be read.
inline constexpr char kCustomCssFallback[] = "/* 将 custom.css 放在 exe 同目录即可覆盖词典字体 */";

// The host, path and query of a request URI. The host is the URI's authority as sent (empty
// when it has none); the path is the URI's path as sent, still percent-encoded, "/" when the
// URI has none; the query is the text after the first '?' (a fragment, which the webview does
// not send, is cut off), or none.
struct RequestTarget {
  std::string host;
  std::string path;
  std::optional<std::string> query;
};
RequestTarget split_request_uri(std::string_view uri);

// The dictionary id a request reads, decoded as its route decodes it: the rest of an /entry/
// path, the part of an /mdd/ path before its next '/'; empty for any other path.
std::string request_dictionary_id(std::string_view uri);

// Percent-decoding ("%XX" of either case becomes the byte; any other '%' and '+' stay) followed
// by conversion to text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_url_text(std::string_view encoded);

// The query split at every '&' (empty pieces included), each piece at its first '=' (no '='
// gives an empty value), key and value decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query_map(std::string_view query);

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

// A response with the status, exactly the headers Content-Type (content_type),
// Content-Security-Policy (what the page may reach: see mdx_scheme_server.h) and
// Access-Control-Allow-Origin (the main page's origin, kPageOrigin), and the body.
SchemeResponse make_response(int status, std::string_view content_type, std::string body);

// make_response(404, kPlainTextContentType, message).
SchemeResponse not_found_response(std::string_view message);

}  // namespace quillory
