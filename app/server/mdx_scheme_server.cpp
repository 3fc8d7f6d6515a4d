#include "app/server/mdx_scheme_server.h"

#include "app/server/mdx_response_policy.h"
#include "app/server/mdx_routes.h"

namespace quillory {
namespace {

constexpr char kUnknownPath[] = "未知的 mdx 协议路径";

}  // namespace

SchemeResponse handle_mdx_request(AppState& state, const MdxRequest& request) {
  switch (request.route) {
    case MdxRoute::kStatic: return static_route(state, request);
    case MdxRoute::kEntry: return entry_route(state, request);
    case MdxRoute::kResource: return resource_route(state, request);
    case MdxRoute::kUnknown: break;
  }
  return not_found_response(kUnknownPath);
}

SchemeResponse handle_mdx_request(AppState& state, std::string_view uri) {
  return handle_mdx_request(state, MdxRequest::parse(uri));
}

void serve_mdx_request(const std::shared_ptr<AppState>& state, const MdxRequest& request,
                       const SchemeResponder& respond) {
  respond(handle_mdx_request(*state, request));
}

}  // namespace quillory
