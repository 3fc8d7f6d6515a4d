#include "app/server/mdx_request.h"

#include <algorithm>
#include <utility>

#include "mdx/utils/url_utils.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr std::pair<std::string_view, MdxRoute> kRoutePrefixes[] = {
    {"/static/", MdxRoute::kStatic},
    {"/entry/", MdxRoute::kEntry},
    {"/mdd/", MdxRoute::kResource},
};

}  // namespace

MdxRequest MdxRequest::parse(std::string_view uri) {
  // A fragment is never part of a request.
  uri = uri.substr(0, uri.find('#'));
  MdxRequest request;
  const size_t question = uri.find('?');
  if (question != std::string_view::npos) request.query = std::string(uri.substr(question + 1));
  std::string_view rest = uri.substr(0, question);

  // scheme ":" [ "//" authority ] path
  const size_t colon = rest.find(':');
  const size_t first_slash = rest.find('/');
  if (colon != std::string_view::npos && (first_slash == std::string_view::npos || colon < first_slash)) {
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    const size_t path_start = rest.find('/', 2);
    request.host = std::string(rest.substr(2, path_start == std::string_view::npos ? std::string_view::npos
                                                                                    : path_start - 2));
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  request.path = rest.empty() ? std::string("/") : std::string(rest);

  const std::string_view path = request.path;
  for (const auto& [prefix, route] : kRoutePrefixes) {
    if (!path.starts_with(prefix)) continue;
    request.route = route;
    request.rest = std::string(path.substr(prefix.size()));
    break;
  }
  const std::string_view after = request.rest;
  if (request.route == MdxRoute::kEntry) request.dict_id = decode_url_text(after);
  if (request.route == MdxRoute::kResource) request.dict_id = decode_url_text(after.substr(0, after.find('/')));
  return request;
}

std::string decode_url_text(std::string_view encoded) {
  std::string text;
  text::append_utf8_repaired(mdx::percent_decode(encoded), text);
  return text;
}

std::map<std::string, std::string> parse_query_map(std::string_view query) {
  std::map<std::string, std::string> map;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    std::string key = decode_url_text(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode_url_text(piece.substr(eq + 1));
    map.insert_or_assign(std::move(key), std::move(value));
    if (end == query.size()) break;
    start = end + 1;
  }
  return map;
}

}  // namespace quillory
