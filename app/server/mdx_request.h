// MdxRequest: one request of the mdx scheme, parsed once from the raw URI the shell hands over.
// The request pool picks a worker by the dictionary it reads; the server routes on the rest
// (app/server/mdx_scheme_server.h).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// Which route a path names, by its case-sensitive prefix.
enum class MdxRoute {
  kStatic,    // /static/<name>
  kEntry,     // /entry/<id>?...
  kResource,  // /mdd/<id>/<path>
  kUnknown,
};

struct MdxRequest {
  // The URI's authority as sent (empty when it has none).
  std::string host;
  // The URI's path as sent, still percent-encoded, "/" when the URI has none.
  std::string path;
  // The text after the first '?' (a fragment, which the webview does not send, is cut off), or
  // none.
  std::optional<std::string> query;
  MdxRoute route = MdxRoute::kUnknown;
  // The path after its route's prefix, still encoded; empty for kUnknown.
  std::string rest;
  // The dictionary id the request reads, decoded as its route reads it: all of an /entry/
  // rest, the part of an /mdd/ rest before its next '/'; empty for any other route.
  std::string dict_id;

  static MdxRequest parse(std::string_view uri);
};

// Percent-decoding ("%XX" of either case becomes the byte; any other '%' and '+' stay) followed
// by conversion to text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_url_text(std::string_view encoded);

// The query split at every '&' (empty pieces included), each piece at its first '=' (no '='
// gives an empty value), key and value decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query_map(std::string_view query);

}  // namespace quillory
