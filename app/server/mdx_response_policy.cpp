#include "app/server/mdx_response_policy.h"

#include <utility>

#include "app/core/content_type.h"
#include "app/core/mdx_origins.h"
#include "shell_config/shell_config.h"

namespace quillory {

const std::string& mdx_content_security_policy() {
  // What a page the scheme serves may reach. Scripts: its own origin (its dictionary's .mdd and
  // folder), the built-in page files, its inline scripts and handlers. Style sheets, pictures,
  // fonts and sounds: its own origin and the web too (dictionaries use them). Everything else
  // (fetch, XHR, WebSocket, EventSource, beacons, workers, frames, objects) and form targets:
  // its own origin only, so no script can send what it read elsewhere.
  static const std::string policy = [] {
    const std::string base(kProtocolBase);
    return "default-src 'self'; "
           "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + base + "; "
           "style-src 'self' 'unsafe-inline' " + base + " http: https: data:; "
           "img-src 'self' http: https: data: blob:; "
           "font-src 'self' http: https: data:; "
           "media-src 'self' http: https: data: blob:; "
           "connect-src 'self'; "
           "form-action 'self'";
  }();
  return policy;
}

SchemeResponse make_response(int status, std::string_view content_type, std::string body) {
  SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  response.headers.emplace_back("Content-Security-Policy", mdx_content_security_policy());
  response.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
  response.body = std::move(body);
  return response;
}

SchemeResponse not_found_response(std::string_view message) {
  return make_response(404, kPlainTextContentType, std::string(message));
}

}  // namespace quillory
