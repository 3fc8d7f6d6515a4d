// The mdx scheme server: answers every request the webview makes under the protocol base.
//
//   /static/<name>          the built-in page files and custom.css beside the executable
//   /entry/<dict id>?...    the entry page of one record (idx, else k; ifid names the iframe)
//   /mdd/<dict id>/<path>   a resource from the dictionary's .mdd files, else from its folder
//
// The shell hands over the raw request URI; the server splits path and query itself and routes
// on the still percent-encoded path. Every answer is a 200 or a 404 with exactly two headers,
// Content-Type and Access-Control-Allow-Origin: *.
//
// Entry pages run the dictionaries' own scripts, so the dictionary id in a URL is untrusted:
// /entry/ and /mdd/ serve only ids the configuration knows (all_dicts or a group's list), and
// files from a dictionary's folder only when their resolved path lies inside that folder.
//
// Thread safety: handle_mdx_request uses the calling thread's reader cache, so requests of one
// thread run one at a time (the shell calls it on the main thread); it takes the config lock
// briefly and, on a failed entry, the log and pending-error locks (app/main/log.h). It must not
// be called with the config lock held or from inside a with_cached_reader action. The other
// functions are pure.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/app_config.h"
#include "app/state/app_state.h"

namespace quillory {

inline constexpr char kHtmlContentType[] = "text/html; charset=utf-8";
inline constexpr char kJavascriptContentType[] = "application/javascript; charset=utf-8";
inline constexpr char kPlainTextContentType[] = "text/plain; charset=utf-8";

// Served as /static/custom.css when the file beside the executable cannot be read.
inline constexpr char kCustomCssFallback[] = "/* 将 custom.css 放在 exe 同目录即可覆盖词典字体 */";

struct MdxResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The value of the first header of that name (compared exactly), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The path and query of a request URI. The path is the URI's path as sent, still
// percent-encoded, "/" when the URI has none; the query is the text after the first '?' (a
// fragment, which the webview does not send, is cut off), or none.
struct RequestTarget {
  std::string path;
  std::optional<std::string> query;
};
RequestTarget split_request_uri(std::string_view uri);

// Percent-decoding ("%XX" of either case becomes the byte; any other '%' and '+' stay) followed
// by conversion to text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_url_text(std::string_view encoded);

// The query split at every '&' (empty pieces included), each piece at its first '=' (no '='
// gives an empty value), key and value decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query_map(std::string_view query);

// The value as a signed 64-bit decimal (optional sign, one or more ASCII digits, in range),
// else -1.
int64_t parse_entry_index(std::string_view text);

// The bytes of a built-in page file served under /static/ (app.js, entry.js, entry.css,
// style.css), or none for any other name. The bytes are those of the page asset table; until
// the build embeds the page files, the four names answer with an empty body.
std::optional<std::string_view> builtin_static_file(std::string_view name);

// Whether the configuration knows the dictionary id: in all_dicts or in any group's list.
bool is_known_dictionary(const AppConfig& config, std::string_view id);

// The ten resource-file keys tried for a resource path p (decoded twice), in order, with
// repeats removed: for base A (p without leading '/', '\' made '/') and then base B (the same
// without leading '/' after '\' is made '/', Unicode lower-cased): s, "/"+s, t, "\"+t, "/"+t,
// where t is s with '/' made '\'.
std::vector<std::string> resource_candidate_paths(std::string_view p);

// A response with the status, exactly the headers Content-Type (content_type) and
// Access-Control-Allow-Origin ("*"), and the body.
MdxResponse make_response(int status, std::string_view content_type, std::string body);

// make_response(404, kPlainTextContentType, message).
MdxResponse not_found_response(std::string_view message);

// The whole server: the response for one request URI.
MdxResponse handle_mdx_request(AppState& state, std::string_view uri);

// Receives the response of one request and delivers it to the webview.
using MdxResponder = std::function<void(MdxResponse)>;

// The registered handler's two entry points: each computes the response with the state the
// handler holds and gives it to the responder before returning. The handler may be called any
// number of times; serve_mdx_request_once is its last call and drops the handler's reference
// to the state once the response is delivered.
void serve_mdx_request(const std::shared_ptr<AppState>& state, std::string_view uri,
                       const MdxResponder& respond);
void serve_mdx_request_once(std::shared_ptr<AppState> state, std::string_view uri,
                            const MdxResponder& respond);

}  // namespace quillory
